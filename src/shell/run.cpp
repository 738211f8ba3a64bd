#include "shell/run.hpp"

#include <QApplication>
#include <QLoggingCategory>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/app_handle.hpp"
#include "app/command_table.hpp"
#include "cloud/registration.hpp"
#include "commands/history/history.hpp"
#include "commands/system_audio/system_audio_state.hpp"
#include "lib/dispatcher.hpp"
#include "platform/process_runner.hpp"
#include "shell/colour_scheme.hpp"
#include "shell/context_thread.hpp"
#include "shell/facilities.hpp"
#include "shell/fatal.hpp"
#include "shell/page_event_sink.hpp"
#include "shell/page_origin.hpp"
#include "shell/remote_debugging.hpp"
#include "shell/session_bus.hpp"
#include "shell/shell_window.hpp"
#include "shell/startup_trace.hpp"
#include "startup_sweep.hpp"

namespace zelmar::shell {

namespace {

constexpr char kContextThreadName[] = "app-context";

AppContext build_context(const StartupSteps& steps) {
  auto context = build_on_own_thread<AppContext>(steps.build_context, kContextThreadStackBytes,
                                                 kContextThreadName);
  if (context) return std::move(*context);
  if (context.error().kind == ThreadFailure::Kind::CannotStart)
    fatal_exit(context_thread_failure_text(context.error().message));
  std::fprintf(stderr, "%s\n", context.error().message.c_str());
  fatal_exit(kContextBuildFailedText);
}

}  // namespace

StartupSteps default_startup_steps() {
  StartupSteps steps;
  steps.sweep = [] { return startup_sweep(); };
  steps.system_audio = [] { return make_system_audio_state(); };
  steps.build_context = build_app_context;
  steps.registration = cloud::first_launch_registration;
  steps.trace = startup_trace_from_environment();
  return steps;
}

void setup_hook(const AppHandle& app, const std::function<void(AppHandle&)>& registration) {
  std::thread([handle = AppHandle(app), registration]() mutable { registration(handle); }).detach();
}

void run(int argc, char** argv, const StartupSteps& steps) {
  auto trace = [&](std::string_view step) {
    if (steps.trace) steps.trace(step);
  };
  trace("main");

  // The environment is changed only while no other thread can read it: what is known now is set
  // before the first thread starts (the portal question's), what depends on the portal's answer
  // once that question has ended and before the toolkit starts threads of its own.
  // Whether the tests asked for remote debugging, for the web engine.
  configure_remote_debugging();
  // Before anything can connect to the session bus, so that nothing starts one on our behalf.
  keep_session_bus_from_autolaunching();
  // The desktop's light or dark preference is asked for now, so the portal's answer is on its
  // way while the rest of start-up goes on; it is collected before the first web view.
  const PortalColourSchemeQuestion colour_scheme_question{
      PortalColourSchemeQuestion::kStartupLimit};

  // 1. Before anything else exists, so the sweep can report nothing to the page. The lock is
  // held until the process ends; a second instance leaves the first one's files alone.
  trace("sweep");
  const InstanceLock instance = InstanceLock::take_for_app();
  RecoveryQueue recovered = sweep_unless_another_instance_runs(instance, steps.sweep, std::cerr);

  // 2. What the web engine must know before the toolkit starts: the page's scheme and context
  // sharing for the web view.
  trace("builder");
  register_page_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

  // 3. The window's facilities beyond dialogs, in use order: the URL opener and the sidecar
  // runner.
  trace("facilities");
  UrlOpener open_url = system_url_opener();
  platform::SystemProcessRunner sidecar;

  // 4. and 5. The two pieces of state that live for the whole run.
  trace("state");
  std::shared_ptr<SystemAudioState> system_audio = steps.system_audio();
  AppState state{RecoveredRecordingState(std::move(recovered)), std::move(system_audio)};

  // 6. and 7. The setup hook runs from the event loop below; the dispatcher answers commands.
  trace("dispatcher");
  PageEventSink events;
  AppHandle app = system_app_handle(sidecar, events);
  commands::make_app_folders_private(app);
  Dispatcher dispatcher(build_command_table(), app, state);

  // 8. The context is built alone on its own thread while start-up waits.
  trace("context");
  const AppContext context = build_context(steps);

  // 9. The toolkit application and its event loop; once the loop runs, the window "main" and
  // then the setup hook.
  trace("application");
  install_fatal_message_handler();
  set_startup_phase(StartupPhase::BuildingApplication);
  // Everything the toolkit and the web engine keep on disk goes into the application's own
  // folders, named by the identifier.
  QCoreApplication::setApplicationName(QString::fromStdString(context.config.identifier));
  QCoreApplication::setApplicationVersion(QString::fromStdString(context.config.version));
  // The desktop ties the window to its entry by this name: the window class on X11 (the
  // application name) and the app id on Wayland (the desktop file name).
  QGuiApplication::setDesktopFileName(QString::fromStdString(context.config.identifier));
  // The web engine's start-up report is no diagnostic of ours.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  // The web engine starts with the first web view, so the desktop's light or dark preference is
  // handed to it before the toolkit starts; the question has ended by then.
  apply_desktop_colour_scheme(colour_scheme_question);
  trace("colour scheme");
  // A session bus that takes connections and never answers would hold the toolkit's own bus
  // connection (its accessibility bridge connects as the event loop starts) and every keyring
  // call for good: the window would never appear. Such a bus is left for this run.
  if (session_bus_is_mute(colour_scheme_question)) {
    std::cerr << "[zelmar-zevuruvov] the session bus takes connections but does not answer; "
                 "running without it (no keyring, no desktop portal)\n";
    leave_session_bus();
  }
  static char fallback_name[] = "zelmar-zevuruvov";
  static int toolkit_argc = 1;
  static char* toolkit_argv[] = {argc > 0 ? argv[0] : fallback_name, nullptr};
  QApplication application(toolkit_argc, toolkit_argv);
  trace("application object");

  std::unique_ptr<ShellWindow> window;
  QMetaObject::invokeMethod(
      &application,
      [&] {
        set_startup_phase(StartupPhase::SettingUp);
        trace("window");
        window = std::make_unique<ShellWindow>(
            context, WindowServices{dispatcher, sidecar, events, open_url, steps.trace});
        set_startup_phase(StartupPhase::Running);
        trace("setup hook");
        setup_hook(app, steps.registration);
      },
      Qt::QueuedConnection);
  const int status = application.exec();

  // Commands still running are abandoned with the process; only the window is taken down, and
  // no ffmpeg child may go on working for an application that is gone.
  window.reset();
  sidecar.end_all();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace zelmar::shell
