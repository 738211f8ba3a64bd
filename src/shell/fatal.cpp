/*
 * Ends the process with one readable line when start-up fails. The message handler turns a fatal
 * toolkit message into the current phase's text and exits; once the phase is `Running`, and for
 * lesser messages, it forwards to the handler installed before. Start-up must therefore advance
 * the phase as it goes, or the text names the wrong step.
 */
#include "shell/fatal.hpp"

#include <fmt/format.h>

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zelmar::shell {

namespace {

// Atomic because toolkit messages can come from any thread.
std::atomic<StartupPhase> phase{StartupPhase::BuildingApplication};
QtMessageHandler previous_handler = nullptr;

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    const std::string reason = message.toStdString();
    switch (phase.load()) {
      case StartupPhase::BuildingApplication:
        // No break is needed, as `fatal_exit` never returns.
        fatal_exit(run_failure_text(reason));
      case StartupPhase::SettingUp:
        fatal_exit(setup_failure_text(reason));
      case StartupPhase::Running:
        break;
    }
  }
  if (previous_handler) {
    previous_handler(type, context, message);
  } else {
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
  }
}

}  // namespace

void fatal_exit(std::string_view message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  // Skips exit handlers and static destructors; stream buffers may not be flushed either, hence
  // the explicit flushes above.
  std::_Exit(kFatalExitStatus);
}

std::string context_thread_failure_text(std::string_view reason) {
  return fmt::format("unable to create thread with 8MiB stack: {}", reason);
}

std::string run_failure_text(std::string_view reason) {
  return fmt::format("error while running application: {}", reason);
}

std::string setup_failure_text(std::string_view reason) {
  return fmt::format("Failed to setup app: {}", reason);
}

void install_fatal_message_handler() { previous_handler = qInstallMessageHandler(message_handler); }

void set_startup_phase(StartupPhase next) { phase.store(next); }

}  // namespace zelmar::shell
