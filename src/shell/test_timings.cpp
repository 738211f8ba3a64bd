/*
 * Parses the value as JSON, copies the accepted waits into a new object and formats that as a
 * script setting one frozen global.
 */
#include "shell/test_timings.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <cmath>

namespace zelmar::shell {

std::optional<QString> test_timings_script(const char* value) {
  if (value == nullptr) return std::nullopt;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray(value));
  // Malformed JSON gives a null document, so it ends here too, as does a top-level array.
  if (!document.isObject()) return std::nullopt;
  // Rebuilt from the known keys only, so nothing but numbers reaches the page.
  QJsonObject timings;
  for (const char* key :
       std::array{"refreshIntervalMs", "topUpPollIntervalMs", "topUpPollTimeoutMs"}) {
    const QJsonValue given = document.object().value(QLatin1String(key));
    // Each key is judged alone: a quoted "500", 0 or -1 is dropped while a valid neighbour still
    // passes.
    if (given.isDouble() && std::isfinite(given.toDouble()) && given.toDouble() > 0)
      timings.insert(QLatin1String(key), given.toDouble());
  }
  if (timings.isEmpty()) return std::nullopt;
  return QStringLiteral("globalThis.__zelmarTestTimings = Object.freeze(%1);")
      .arg(QString::fromUtf8(QJsonDocument(timings).toJson(QJsonDocument::Compact)));
}

}  // namespace zelmar::shell
