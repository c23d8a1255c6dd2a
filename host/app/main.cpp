// Process entry: prepares the environment for the toolkit, then runs the host.
#include "app/app.h"
#include "app/environment.h"

int main(int argc, char** argv) {
  lumaro::share_malloc_arenas();
  if (auto backend = lumaro::prepare_gdk_backend(); !backend) {
    lumaro::fatal("cannot prepare the environment", backend.error().c_str());
  }
  return lumaro::run_application(argc, argv);
}
