/*
 * Builds a fixed list of sample contacts by writing each as vCard text and parsing it, so the
 * samples pass through the same card parser as text from elsewhere. Rows without an account get a
 * local id, rows with one get a card URL, and a portrait is drawn in memory for a starred local
 * row.
 */
#include "contacts/SamplePeople.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>
#include <string>

namespace tarnwick {
namespace {

// A small portrait drawn here rather than shipped: a soft background and a head and shoulders.
std::string PortraitBase64() {
    QImage image(160, 160, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient sky(80, 40, 160);
    sky.setColorAt(0, QColor("#F7D9B5"));
    sky.setColorAt(1, QColor("#C9825B"));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#3E4C6D"));
    // The ellipse reaches down to 214 on an image 160 high, so only its upper part shows, as
    // shoulders.
    p.drawEllipse(QRectF(22, 104, 116, 110));
    p.setBrush(QColor("#F1C7A4"));
    p.drawEllipse(QRectF(52, 34, 56, 66));
    p.setBrush(QColor("#5A3A2A"));
    // Angles are in sixteenths of a degree: 0 to 180 degrees covers the upper half, painted last
    // so it lies over the head.
    p.drawChord(QRectF(48, 26, 64, 52), 0, 180 * 16);
    // Painting has to end before the image is encoded.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

Person Sample(const std::string& id, const std::string& name, const std::string& address, const std::string& more,
              bool star, std::optional<int> account) {
    // The parameters follow the property name directly, so ";TYPE=HOME" gives "EMAIL;TYPE=HOME:"
    // and an empty string a bare "EMAIL:".
    const std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nEMAIL" + more + ":" + address + "\r\n" +
                             (star && !account ? "PHOTO;ENCODING=b;TYPE=PNG:" + PortraitBase64() + "\r\n" : "") +
                             "END:VCARD\r\n";
    std::optional<std::string> url;
    // This tests whether an account is present, so account 0 gets a URL too.
    if (account) url = "https://dav.example.test/book/" + id + ".vcf";
    Person person{name, address, star, account, ContactCard::Parse(text, url), std::nullopt};
    if (!account) person.LocalId = id;
    return person;
}

}  // namespace

std::vector<Person> SamplePeople() {
    return {
        Sample("camille", "Camille Rochat", "camille.rochat@example.test", ";TYPE=HOME", true, std::nullopt),
        Sample("julien", "Julien Favre", "julien.favre@example.test", "", false, std::nullopt),
        Sample("elise", "Élise Bonnet", "elise.bonnet@example.test", ";TYPE=HOME", false, std::nullopt),
        Sample("nadia", "Nadia Keller", "nadia.keller@studio-verso.test", ";TYPE=WORK", false, 0),
        Sample("thomas", "Thomas Girard", "thomas.girard@example.test", ";TYPE=WORK", true, 0),
        Sample("sophie", "Sophie Morel", "sophie.morel@example.test", "", false, 1),
    };
}

}  // namespace tarnwick
