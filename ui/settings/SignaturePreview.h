#pragma once
// The preview of an HTML signature: a web view of its own that loads only the page it is given (an
// off-the-record profile, no script, every navigation but data: and about: refused), and the page: the
// fragment prepared as the reader prepares a body, with remote images blocked, in a sandboxed frame
// under a policy that allows inline styles and data: images only.
#include <QString>
#include <string>

class QWebEngineView;

namespace tarnwick {

QWebEngineView* MakeSignaturePreview();
// InvalidDataException when the fragment is too complex to prepare.
QString SignaturePreviewPage(const std::string& html);

}  // namespace tarnwick
