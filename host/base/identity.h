// The application's identity, fixed at build time.
#pragma once

#include <string>
#include <string_view>

namespace lumaro {

// Names the per-user configuration directory and the single-instance bus name, so it must not
// change between releases that are to find each other's data.
inline constexpr std::string_view kAppId = "app.lumaro.desktop";
inline constexpr std::string_view kPackageName = "Tirvel";
// The version, from the build (the project's version in CMakeLists.txt).
inline constexpr std::string_view kVersion = LUMARO_VERSION;
inline constexpr std::string_view kWindowTitle = "Lumaro";

// The page is served on this scheme, from one fixed host.
inline constexpr std::string_view kUriScheme = "lumaro";
inline constexpr std::string_view kPageOrigin = "lumaro://localhost";
inline constexpr std::string_view kIndexUri = "lumaro://localhost/index.html";

// The application identifier followed by ".SingleInstance".
std::string single_instance_bus_name();

// "/" followed by the name with every "." turned into "/" and every "-" into "_"; no second
// "/" is added when the name already begins with one.
std::string object_path_for(std::string_view bus_name);

}  // namespace lumaro
