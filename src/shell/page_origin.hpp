#pragma once

#include <QUrl>

namespace zelmar::shell {

// The page's own origin: the embedded files are served under this scheme and host only. The
// scheme is registered as secure and local, so the page is a secure context (microphone).
inline constexpr char kPageScheme[] = "zelmar";
inline constexpr char kPageHost[] = "localhost";

// Where the window "main" starts: the page document.
QUrl page_start_url();

// Whether `url` belongs to the application's own page (local content).
bool is_page_origin(const QUrl& url);

// Registers the scheme with the web engine; before the toolkit application exists.
void register_page_scheme();

}  // namespace zelmar::shell
