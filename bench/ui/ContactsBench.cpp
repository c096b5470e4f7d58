// The contacts page's keystroke and its photos: the Filter step's work (book, tab, search and the
// culture's order) over 20,000 and 100,000 people of eight fields each, for a query typed letter by
// letter, targets 50 ms and 250 ms per keystroke; and one 80-pixel decode of a photo whose Base64 value
// is about 1.5 MB, target 30 ms, with a value of pure noise beside it; and, without a target, the
// composer's book built from 20,000 people. Medians of repeated runs.
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QRandomGenerator>
#include <chrono>
#include <string>
#include <vector>

#include "contacts/CardPhoto.h"
#include "contacts/ContactPictures.h"
#include "contacts/Person.h"
#include "mail/RecipientBook.h"
#include "support/BenchMain.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<Person> People(int count) {
    static const char* first[] = {"Élodie", "marc", "Zoé", "Jean", "ANNE", "Léa", "Paul", "Inès"};
    static const char* last[] = {"Martin", "Durand", "Lefèvre", "Moreau", "Girard", "Müller", "Rossi", "Silva"};
    std::vector<Person> people;
    people.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        const std::string name = std::string(first[i % 8]) + " " + last[(i / 8) % 8] + " " + n;
        ContactFields fields{{"FN", name},
                             {"N.0", last[(i / 8) % 8]},
                             {"N.1", first[i % 8]},
                             {"EMAIL", "p" + n + "@example.test"},
                             {"EMAIL:type", "EMAIL;TYPE=INTERNET,WORK"},
                             {"TEL", "+41 79 000 " + n},
                             {"ORG.0", i % 3 ? "Exemple SA" : ""},
                             {"NOTE", "Rencontré au salon"}};
        Person p;
        p.Name = name;
        p.Address = "p" + n + "@example.test";
        p.Account = i % 4 == 0 ? std::optional<int>() : std::optional<int>(i % 3);
        p.Card = ContactCard(std::move(fields), "https://dav.test/" + n + ".vcf");
        people.push_back(std::move(p));
    }
    return people;
}

// What the page's Filter step computes for one text of the search box.
std::size_t FilterStep(const std::vector<Person>& people, const std::string& query) {
    const PersonSearch search(query);
    std::vector<const Person*> passing;
    for (const Person& p : people)
        if (MatchesContactFilter(p, ContactFilter::All) && search.Matches(p)) passing.push_back(&p);
    return OrderPeople(passing, "fr", false).size();
}

// What a recipient field builds from the window's person list the first time it needs its book in a
// focus period (every usable address parsed).
double RecipientBookBuild(int count) {
    const std::vector<Person> people = People(count);
    std::vector<double> times;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        volatile std::size_t size = RecipientBook(people, 0).size();
        (void)size;
        times.push_back(Since(start));
    }
    return testing::Median(times);
}

double Keystroke(int count) {
    const std::vector<Person> people = People(count);
    std::vector<double> times;
    for (int round = 0; round < 3; ++round)
        for (const std::string query : {"", "m", "ma", "mar", "mart"}) {
            const auto start = Clock::now();
            volatile std::size_t shown = FilterStep(people, query);
            (void)shown;
            times.push_back(Since(start));
        }
    return testing::Median(times);
}

// A JPEG whose Base64 is just under the decoder's limit: a camera-sized picture (smooth shading with a
// fine grain, as photos are), or pure noise at a smaller size, the worst case of the entropy decoder.
std::string LargePhoto(bool noise) {
    QImage image(noise ? 1400 : 3200, noise ? 1050 : 2400, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const quint32 r = random.generate();
            line[x] = noise ? (r | 0xFF000000u)
                            : qRgb((x / 13 + (r & 15)) & 255, (y / 10 + ((r >> 4) & 15)) & 255, ((x + y) / 22) & 255);
        }
    }
    for (int quality = 97;; quality -= 3) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", quality);
        std::string text = bytes.toBase64().toStdString();
        if (text.size() <= 1'499'000 || quality < 10) return text;
    }
}

double Decode(const std::string& photo) {
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        const auto start = Clock::now();
        const auto picture = DecodePicture(photo, true);
        times.push_back(Since(start));
        if (!picture || picture->width() != 80) throw std::runtime_error("the photo did not decode");
    }
    return testing::Median(times);
}

// The whole of a card's photo task: its PHOTO value found in the vCard text (folded at 75 characters as
// servers send it), then decoded.
double CardDecode(const std::string& photo) {
    std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Léa Martin\r\nPHOTO;ENCODING=b;TYPE=JPEG:";
    for (std::size_t at = 0; at < photo.size(); at += 74) card += (at ? "\r\n " : "") + photo.substr(at, 74);
    card += "\r\nEND:VCARD\r\n";
    const std::optional<std::string> text = card;
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        const auto start = Clock::now();
        const auto picture = DecodePicture(CardPhoto(text), true);
        times.push_back(Since(start));
        if (!picture) throw std::runtime_error("the card's photo did not decode");
    }
    return testing::Median(times);
}

int Run() {
    int argc = 1;
    char name[] = "contacts_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    bool ok = testing::ReportCeiling("filter step, 20,000 people (ms per keystroke)", Keystroke(20'000), 50, "ms");
    ok = testing::ReportCeiling("filter step, 100,000 people (ms per keystroke)", Keystroke(100'000), 250, "ms") && ok;
    std::printf("%-52s %9.1f ms (no target)\n", "recipient book of 20,000 people, once per focus",
                RecipientBookBuild(20'000));
    const std::string photo = LargePhoto(false);
    std::printf("%-52s %9.2f MB\n", "photo Base64 value", photo.size() / 1e6);
    ok = testing::ReportCeiling("one 80 px photo decode (ms)", Decode(photo), 30, "ms") && ok;
    std::printf("%-52s %9.1f ms (no target)\n", "the same photo read from its folded card and decoded", CardDecode(photo));
    const std::string noise = LargePhoto(true);
    std::printf("%-52s %9.1f ms (%.2f MB, no target)\n", "one 80 px decode of pure noise", Decode(noise),
                noise.size() / 1e6);
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("contacts_bench", tarnwick::Run); }
