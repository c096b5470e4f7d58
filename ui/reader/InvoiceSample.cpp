/*
 * Builds a fixed French order page in memory, renders the logo asset to PNG bytes and returns both
 * as one document, with the picture stored under the cid address that the page's img tag uses.
 */
#include "reader/InvoiceSample.h"

#include <QBuffer>
#include <QImage>

#include "shell/Builders.h"

namespace tarnwick {

MailDocument InvoiceSample() {
    QByteArray png;
    // The buffer writes straight into png, so png is declared first and outlives it; save needs
    // the buffer open for writing.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    Builders::BrandAsset(QStringLiteral("TWK.svg")).save(&buffer, "PNG");
    MailDocument document;
    document.Html =
        "<!doctype html><html lang=\"fr\"><head><style>"
        "th,td{padding:7px;border:1px solid #d9e1ed}"
        "th{color:#fff;background-color:#254b86}"
        ".amount{text-align:right}"
        ".total{background:#edf4ff;font-weight:bold;color:#193b75}"
        "</style></head><body>"
        "<img src=\"cid:logo\" width=\"72\" alt=\"Tarnwick\">"
        "<h2 style=\"color:#193b75\">Récapitulatif de commande</h2>"
        "<p>Bonjour <b>Claire</b>, voici le détail de votre commande.</p>"
        "<table width=\"100%\" cellspacing=\"0\">"
        "<thead><tr><th>Article</th><th>Quantité</th><th class=\"amount\">Prix</th></tr></thead>"
        "<tbody>"
        "<tr><td rowspan=\"2\">Tirages photo</td><td>2 lots</td><td class=\"amount\">40 CHF</td></tr>"
        "<tr><td>1 lot</td><td class=\"amount\">20 CHF</td></tr>"
        "<tr><td>Album</td><td>1</td><td class=\"amount\">25 CHF</td></tr>"
        "</tbody>"
        "<tfoot><tr class=\"total\"><td colspan=\"2\">Total</td><td class=\"amount\">85 CHF</td></tr></tfoot>"
        "</table>"
        "<p>Livraison prévue <i>vendredi</i>.<br>Merci pour votre commande.</p>"
        "</body></html>";
    // The key has to match the src of the img tag above, which holds no picture data itself;
    // Base64 turns the PNG bytes into text a data URL can carry.
    document.Images->Add("cid:logo", "data:image/png;base64," + png.toBase64().toStdString());
    return document;
}

}  // namespace tarnwick
