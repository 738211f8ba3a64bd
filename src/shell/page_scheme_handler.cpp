/*
 * Answers page requests from the embedded files, failing a foreign origin, a method other than GET
 * or an unknown path, in that order.
 */
#include "shell/page_scheme_handler.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>

#include "lib/assets.hpp"
#include "shell/page_origin.hpp"

namespace zelmar::shell {

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (!is_page_origin(url)) return job->fail(QWebEngineUrlRequestJob::UrlInvalid);
  if (job->requestMethod() != "GET") return job->fail(QWebEngineUrlRequestJob::RequestDenied);
  const auto asset = assets::serve(table_, policy_, url.path(QUrl::FullyDecoded).toStdString());
  if (!asset) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  // The job owns the buffer, so it lives as long as the engine may read it; `setData` copies the
  // bytes, so `asset` may go.
  auto* body = new QBuffer(job);
  body->setData(asset->body.data(), static_cast<qsizetype>(asset->body.size()));
  body->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(asset->content_type), body);
}

}  // namespace zelmar::shell
