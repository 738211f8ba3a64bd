/*
 * Builds the page's start address, recognises URLs of the same origin and registers the scheme
 * they use.
 */
#include "shell/page_origin.hpp"

#include <QWebEngineUrlScheme>

namespace zelmar::shell {

QUrl page_start_url() {
  QUrl url;
  url.setScheme(QString::fromLatin1(kPageScheme));
  url.setHost(QString::fromLatin1(kPageHost));
  url.setPath(QStringLiteral("/"));
  return url;
}

bool is_page_origin(const QUrl& url) {
  // QUrl reports -1 when no port is given, so any explicit port is turned down, as is a user name.
  // The path is not examined.
  return url.scheme() == QLatin1String(kPageScheme) && url.host() == QLatin1String(kPageHost) &&
         url.port() == -1 && url.userInfo().isEmpty();
}

void register_page_scheme() {
  QWebEngineUrlScheme scheme(kPageScheme);
  // Host syntax carries no port or user information, matching `is_page_origin`.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure + local makes the page a secure context; CORS lets its module script load.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

}  // namespace zelmar::shell
