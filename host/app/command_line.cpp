/*
 * Reads the program's options, and the names of bus actions, into one Command for the host to act
 * on. parse_command_line lets GOption fill plain local variables and then checks what GOption
 * cannot: stray words, two commands at once, blank texts and options that belong together. Help
 * and version return before those checks, so they answer even beside conflicting commands. Bus
 * actions have a smaller table of their own, without the sync commands, but the same blank-text
 * rule.
 */
#include "app/command_line.h"

#include <glib.h>

#include <utility>

#include "base/identity.h"

namespace lumaro {
namespace {

// The white space the page's String.prototype.trim removes: the Zs separators, tab, vertical
// tab, form feed, the byte-order mark and the line terminators.
bool is_page_white_space(gunichar c) {
  return c == 0x09 || c == 0x0a || c == 0x0b || c == 0x0c || c == 0x0d || c == 0x20 || c == 0xa0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000 || c == 0xfeff;
}

// Callers pass the bare sentence; the program's name and the hint at --help are added here, with
// no line end after them.
Error usage_error(const std::string& what) {
  return Error{"lumaro: " + what + "\n运行 “lumaro --help” 查看用法。"};
}

}  // namespace

// Stops at the first character that is not white space, so an empty text is blank, and so is
// U+3000 followed by a tab. The GLib calls do not check their input: callers must pass valid
// UTF-8.
bool is_blank_title(std::string_view text) {
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    if (!is_page_white_space(g_utf8_get_char(p))) return false;
  }
  return true;
}

Result<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  gboolean toggle = FALSE, show = FALSE, hide = FALSE, new_task = FALSE, quit = FALSE;
  gboolean version = FALSE, service = FALSE;
  g_autofree char* add = nullptr;  // raw bytes (a filename option is not converted)
  g_autofree char* sync_setup = nullptr;
  g_autofree char* user = nullptr;
  g_autofree char* list = nullptr;
  gboolean sync_now = FALSE, sync_stop = FALSE;
  const GOptionEntry entries[] = {
      {"toggle", 0, 0, G_OPTION_ARG_NONE, &toggle, "显示或隐藏面板", nullptr},
      {"show", 0, 0, G_OPTION_ARG_NONE, &show, "显示面板", nullptr},
      {"hide", 0, 0, G_OPTION_ARG_NONE, &hide, "隐藏面板", nullptr},
      {"new-task", 0, 0, G_OPTION_ARG_NONE, &new_task, "打开面板的“今日”，开始输入新任务", nullptr},
      {"add", 0, 0, G_OPTION_ARG_FILENAME, &add, "把 TEXT 添加为今天的任务，不打开面板", "TEXT"},
      {"quit", 0, 0, G_OPTION_ARG_NONE, &quit, "退出 Lumaro", nullptr},
      {"sync-setup", 0, 0, G_OPTION_ARG_FILENAME, &sync_setup,
       "设置与 CalDAV 服务器同步（和 --user 一起用；密码从标准输入读取）", "URL"},
      {"user", 0, 0, G_OPTION_ARG_FILENAME, &user, "同步账户的用户名", "NAME"},
      {"list", 0, 0, G_OPTION_ARG_FILENAME, &list, "同步的任务列表名称，没有时新建", "NAME"},
      {"sync-now", 0, 0, G_OPTION_ARG_NONE, &sync_now, "立即同步", nullptr},
      {"sync-stop", 0, 0, G_OPTION_ARG_NONE, &sync_stop, "停止同步（任务都留在本机）", nullptr},
      {"version", 0, 0, G_OPTION_ARG_NONE, &version, "显示版本并退出", nullptr},
      {"gapplication-service", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_NONE, &service, nullptr,
       nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  g_autoptr(GOptionContext) context = g_option_context_new(nullptr);
  g_option_context_set_summary(
      context,
      "悬浮在桌面上的日程计划。不带选项时启动 Lumaro，或显示已在运行的面板。\n"
      "每个选项都交给正在运行的 Lumaro；没有在运行时，先启动它。");
  g_option_context_add_main_entries(context, entries, nullptr);
  // --help is answered below, as text to print, not by exiting from inside GLib.
  g_option_context_set_help_enabled(context, FALSE);
  gboolean help = FALSE;
  const GOptionEntry help_entry[] = {
      {"help", 'h', 0, G_OPTION_ARG_NONE, &help, "显示帮助并退出", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  g_option_context_add_main_entries(context, help_entry, nullptr);

  // GOption takes the options it has read out of this array, so it gets copies of the strings. The
  // extra zeroed slot is the null that ends the array.
  g_auto(GStrv) argv = g_new0(char*, args.size() + 1);
  for (size_t i = 0; i < args.size(); ++i) argv[i] = g_strdup(args[i].c_str());
  g_autoptr(GError) error = nullptr;
  if (!g_option_context_parse_strv(context, &argv, &error)) return usage_error(error->message);

  CommandLine out;
  if (help) {
    g_autofree char* text = g_option_context_get_help(context, TRUE, nullptr);
    out.print = text;
    return out;
  }
  if (version) {
    out.print = "lumaro " + std::string(kVersion) + "\n";
    return out;
  }
  // What is left after the program path belongs to no option, as "foo" in "lumaro foo". Empty
  // `args` give an array of one null, so argv[0] is tested before argv[1] is read.
  if (argv[0] != nullptr && argv[1] != nullptr) {
    return usage_error(std::string("不认识的参数 “") + argv[1] + "”");
  }
  out.bus_activated = service;

  int commands = 0;
  using K = Command::Kind;
  // A text option counts as set once it is given, even with an empty text, so that an empty --add
  // reaches the blank check below instead of passing for a plain start. With --show --quit the
  // count is 2 and the line is refused; with no command it is 0 and the kind stays kActivate.
  for (const auto& [set, kind] : {std::pair{toggle, K::kToggle},
                                  {show, K::kShow},
                                  {hide, K::kHide},
                                  {new_task, K::kNewTask},
                                  {quit, K::kQuit},
                                  {static_cast<gboolean>(add != nullptr), K::kAdd},
                                  {static_cast<gboolean>(sync_setup != nullptr), K::kSyncSetup},
                                  {sync_now, K::kSyncNow},
                                  {sync_stop, K::kSyncStop}}) {
    if (!set) continue;
    ++commands;
    out.command.kind = kind;
  }
  if (commands > 1) return usage_error("一次只能给一个命令");
  if (add != nullptr) {
    // Validity comes first because is_blank_title walks the bytes as UTF-8.
    if (!g_utf8_validate(add, -1, nullptr)) return usage_error("--add 的文字不是有效的 UTF-8");
    if (is_blank_title(add)) return usage_error("--add 的文字是空的，没有添加任务");
    out.command.text = add;
  }
  if ((user != nullptr || list != nullptr) && sync_setup == nullptr) {
    return usage_error("--user 和 --list 只能和 --sync-setup 一起用");
  }
  if (sync_setup != nullptr) {
    if (user == nullptr) return usage_error("--sync-setup 需要 --user 给出用户名");
    for (const char* value : {sync_setup, user, list}) {
      if (value != nullptr && !g_utf8_validate(value, -1, nullptr)) {
        return usage_error("同步设置的参数不是有效的 UTF-8");
      }
    }
    // A blank list name is refused while a missing one is allowed, so an empty `list` in the
    // Command means that none was named.
    if (*sync_setup == '\0' || *user == '\0' || (list != nullptr && is_blank_title(list))) {
      return usage_error("同步设置的地址、用户名和列表名称都不能是空的");
    }
    out.command.text = sync_setup;
    out.command.user = user;
    if (list != nullptr) out.command.list = list;
  }
  return out;
}

// Names match exactly, case included. "show" without a text gives kShow, "show" with one is an
// error, and "add" needs a text that is not blank.
Result<Command> command_for_action(std::string_view name, const std::optional<std::string>& text) {
  using K = Command::Kind;
  static constexpr std::pair<std::string_view, K> kActions[] = {
      {"toggle", K::kToggle}, {"show", K::kShow},     {"hide", K::kHide}, {"new-task", K::kNewTask},
      {"add", K::kAdd},       {"export", K::kExport}, {"quit", K::kQuit},
  };
  for (const auto& [action, kind] : kActions) {
    if (action != name) continue;
    if (kind != K::kAdd) {
      if (text) return Error{"the action " + std::string(name) + " takes no parameter"};
      return Command{kind};
    }
    if (!text) return Error{"the action add needs the task's text as a string parameter"};
    if (is_blank_title(*text)) return Error{"the action add was given an empty text"};
    return Command{K::kAdd, *text};
  }
  return Error{"unknown action: " + std::string(name)};
}

}  // namespace lumaro
