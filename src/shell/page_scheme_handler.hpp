#pragma once

#include <QWebEngineUrlSchemeHandler>

#include "lib/content_security_policy.hpp"
#include "lib/embedded_asset_table.hpp"

namespace zelmar::shell {

// Serves the embedded page files on the page's own origin, decompressed per request, with the
// policy in the page document.
class PageSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  PageSchemeHandler(const assets::EmbeddedAssetTable& table, const ContentSecurityPolicy& policy,
                    QObject* parent = nullptr)
      : QWebEngineUrlSchemeHandler(parent), table_(table), policy_(policy) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const assets::EmbeddedAssetTable& table_;
  const ContentSecurityPolicy& policy_;
};

}  // namespace zelmar::shell
