#pragma once
// The sample invoice of the demonstration mode: a fixed HTML order summary with an inline logo, a
// typical page for the native readers and the static page capture.
#include "reader/MailDocument.h"

namespace tarnwick {

// An empty text, the page, and the logo under "cid:logo" (the application's logo as a PNG data URL).
MailDocument InvoiceSample();

}  // namespace tarnwick
