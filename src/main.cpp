// The program: flags, signals, the status view, and the one event loop everything runs on.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "connections/slot_events.h"
#include "http/server_events.h"
#include "platform/event_loop.h"
#include "platform/fatal_message.h"
#include "platform/files.h"
#include "platform/win_path.h"
#include "server/load_defaults.h"
#include "server/server_state.h"
#include "ui/console_view.h"
#if TALLOWMERE_WITH_WINDOW
#include "ui/window_view.h"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: tallowmere [--no-window] [--help] [--version]\n"
    "\n"
    "Serves the sites configured in ./options over HTTP/1.0; logs go to ./logs.\n"
    "\n"
    "  --no-window  show the status on the console instead of in a window\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Signals: SIGHUP reloads the options; SIGTERM and SIGINT stop the server.\n";

/// Creates "logs" below the working directory when it is missing.
void EnsureLogFolder() {
  if (tallowmere::ResolveWinPath("logs")) return;
  if (!tallowmere::EnsureFolder("logs"))
    std::fprintf(stderr, "tallowmere: cannot create the folder logs; log lines are dropped\n");
}

/// The stop path: listener, then connections, then the held log, then the loop.
void Stop(tallowmere::Server& server, tallowmere::EventLoop& loop) {
  server.www.ListenerClose();
  for (int16_t i = 1; i <= tallowmere::SocketControl::kMaxSlot; ++i)
    if (server.www.Exists(i)) server.www.Close(i);
  server.Log.Release();
  loop.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  bool noWindow = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (flag == "--version") {
      std::printf("tallowmere %s\n", TALLOWMERE_VERSION);
      return 0;
    }
    if (flag == "--no-window") {
      noWindow = true;
      continue;
    }
    std::fprintf(stderr, "tallowmere: unknown option '%s'\n\n%s", argv[i], kUsage);
    return 2;
  }

  using namespace tallowmere;
  RaiseDescriptorLimit(SocketControl::kMaxSlot + 256);
  EnsureLogFolder();

  EventLoop loop;
  ServerEvents events;
  Server server(loop.Sockets(events));
  events.Attach(server);

  std::unique_ptr<StatusView> view;
#if TALLOWMERE_WITH_WINDOW
  if (!noWindow) {
    view = OpenStatusWindow(loop, [&] { Stop(server, loop); });
    if (view) UseFatalMessageBox();
  }
  const bool windowed = view != nullptr;
#else
  (void)noWindow;
  const bool windowed = false;
#endif
  if (!view) view = std::make_unique<ConsoleView>();
  server.LabelsChanged = [&](bool afterLoad) { view->Update(server.Labels, afterLoad); };
  SetFatalCleanup([&] { server.Log.Release(); });
  // Caught from here on: a signal during the first load waits for the loop instead of killing
  // the process with its default action.
  loop.OnSignals([&](int signal_number) {
    if (signal_number == SIGHUP) {
      LoadDefaults(server);
    } else {
      Stop(server, loop);
    }
  });

  Form_Load(server);
#if TALLOWMERE_WITH_WINDOW
  if (windowed) ShowStatusWindow(*view);
#else
  (void)windowed;
#endif

  loop.EverySecond([&] { tmrSecond_Timer(server); });
  loop.Run();
  // Handlers still paused in the pump end here, before the sockets they name go away.
  server.Handlers.DestroyAll();
  return 0;
}
