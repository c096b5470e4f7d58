// Preparation of received HTML mail (MailHtml: parse, inspect, rewrite, serialise, then Render with
// every remote image filled in) on two generated mails of realistic shape: a 200 KB newsletter of
// nested tables, inline styles, remote images and tracked links, and a 2 MB mail of long quoted
// threads with tables, a style sheet and inline images. Prints MB/s of input (median of the rounds)
// and the peak memory one preparation adds, measured in a fresh child process per mail.
//
// TARNWICK_BENCH_ROUNDS changes the number of rounds (default 15).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "reader/MailHtml.h"
#include "support/ChildPeak.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

// Generates two HTML mails from fixed seeds and times how long MailHtml takes to prepare and
// render them. main passes each generated text through Document, which attaches the inline images,
// to Measure, which runs Prepare in a child process for the memory peak, once here as a warm-up
// and then once per timed round. The function that builds a mail owns its own Words generator, so
// changing what one mail draws leaves the other as it was.
class Words {
public:
    explicit Words(unsigned seed) : random_(seed) {}
    std::string Text(int count) {
        static const char* words[] = {"offre", "livraison", "gratuite", "découvrez", "collection", "printemps",
                                      "réunion", "budget", "trimestre", "équipe", "projet", "merci", "cordialement",
                                      "rapport", "suivi", "client", "semaine", "prochaine", "validation", "été"};
        std::string out;
        for (int i = 0; i < count; ++i) {
            if (i > 0) out += ' ';
            // The remainder is taken directly because the standard fixes the sequence of mt19937
            // but not the results of its distributions. With 20 words, a draw of 47 picks index 7,
            // "budget".
            out += words[random_() % std::size(words)];
        }
        return out;
    }
    // Draws from the same sequence as Text, so one call more or less shifts the words and numbers
    // drawn after it.
    unsigned Next() { return unsigned(random_()); }

private:
    std::mt19937 random_;
};

std::string Newsletter(std::size_t size) {
    Words words(7);
    std::string html =
        "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Lettre</title><style>"
        "body{margin:0;background:#f4f4f4}.card{background:#fff;border-radius:8px}"
        "@media (prefers-color-scheme: dark){body{background:#111}.card{background:#222}}"
        "@media only screen and (max-width:600px){.col{display:block!important;width:100%!important}}"
        "</style></head><body><center><table width='600' cellpadding='0' cellspacing='0' bgcolor='#ffffff'>";
    // The size, in bytes, is tested before a row is added, so the mail passes the requested size
    // by up to one row plus the closing tags.
    for (int i = 0; html.size() < size; ++i) {
        const std::string n = std::to_string(i);
        // Row 47 links to c/47 and c/47b, shows image 7 (47 % 40) and has background 5 (47 % 7):
        // links are unique, images repeat after 40 rows and backgrounds after 7.
        html += "<tr><td class='col' style='padding:12px;font-family:Arial,sans-serif;font-size:14px;color:#333'>"
                "<table width='100%'><tr><td><a href='https://click.news.example/c/" + n + "?u=abc'>"
                "<img src='https://img.news.example/p/" + std::to_string(i % 40) + ".jpg' width='280' height='160' alt='" +
                words.Text(3) + "' style='display:block;border:0'></a></td><td style='background:url(https://img.news.example/bg/" +
                std::to_string(i % 7) + ".png)'><h2 style='margin:0'>" + words.Text(4) + "</h2><p>" + words.Text(40) +
                "</p><p><a href='https://click.news.example/c/" + n + "b' style='color:#2563EB'>" + words.Text(2) +
                "</a></p></td></tr></table></td></tr>\n";
    }
    return html + "<tr><td><img src='https://open.news.example/wf/open?upn=xyz' width='1' height='1'></td></tr>"
                  "</table></center></body></html>";
}

std::string LongThread(std::size_t size) {
    Words words(11);
    std::string html = "<html><head><style>p.MsoNormal{margin:0}table.grid td{border:1px solid #ccc;padding:2px}"
                       "@font-face{font-family:Calibri;src:url(https://fonts.example/calibri.woff)}</style></head><body>";
    for (int i = 0; html.size() < size; ++i) {
        html += "<div><p class='MsoNormal'>" + words.Text(60) + "<o:p></o:p></p>";
        if (i % 5 == 0) {
            html += "<table class='grid'>";
            for (int r = 0; r < 8; ++r)
                html += "<tr><td>" + words.Text(2) + "</td><td align='right'>" + std::to_string(words.Next() % 10000) +
                        "</td><td><span style='color:#c00'>" + words.Text(1) + "</span></td></tr>";
            html += "</table>";
        }
        // The number stays within 0 to 3, the four images Document attaches. Blocks 0, 9, 18 and
        // 27 use images 0, 1, 2 and 3, so all four are referenced.
        if (i % 9 == 0) html += "<img src='cid:image" + std::to_string(i % 4) + "@mail' width='120' height='40'>";
        html += "<blockquote style='border-left:2px solid #ccc;padding-left:8px'><p>" + words.Text(30) +
                "</p></blockquote></div>\n";
    }
    return html + "</body></html>";
}

MailDocument Document(std::string html) {
    MailDocument document;
    document.Html = std::move(html);
    const std::string png = "data:image/png;base64," + std::string(4000, 'A');
    // The key is the whole src value as LongThread writes it, "cid:" included; change both
    // together. The newsletter refers to none of them.
    for (int i = 0; i < 4; ++i) document.Images->Add("cid:image" + std::to_string(i) + "@mail", png);
    return document;
}

void Prepare(const MailDocument& document) {
    const MailHtml html(document, true);
    std::unordered_map<std::int32_t, std::string> images;
    // The map is keyed by position in Remote(). Building these strings of about 2 KB is part of
    // the timed work, so a mail with more remote images also pays for more of them here.
    for (std::size_t i = 0; i < html.Remote().size(); ++i)
        images.emplace(std::int32_t(i), "data:image/jpeg;base64," + std::string(2000, 'B'));
    const std::string page = html.Render(&images);
    if (page.empty()) std::abort();
}

void Measure(const char* name, const MailDocument& document, int rounds) {
    const double megabytes = double(document.Html->size()) / 1e6;
    // First, while this process is still small; a preparation that throws there is reported.
    const long peak = testing::PeakKilobytesAdded([&] { Prepare(document); });
    std::vector<double> seconds;
    Prepare(document);  // warm-up: the fixed tables and patterns are built once
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        Prepare(document);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    // With 15 rounds this is index 7, the eighth fastest; an even count takes the upper of the two
    // middle values. It needs at least one round, which main ensures.
    const double median = seconds[seconds.size() / 2];
    const MailHtml once(document, true);
    // Sizes and speed use decimal units, so 2 MB in 40 ms gives 50 MB/s, while the peak is divided
    // by 1024.
    std::printf("%-22s %8.0f KB  %6zu remote  %7.1f ms  %6.1f MB/s  peak +%.1f MB\n", name, megabytes * 1000,
                once.Remote().size(), median * 1000, megabytes / median, double(peak) / 1024);
}

}  // namespace
}  // namespace tarnwick

int main() {
    using namespace tarnwick;
    const char* setting = std::getenv("TARNWICK_BENCH_ROUNDS");
    // atoi gives 0 for text that does not start with a number, so "abc", "0" and "-3" all fall
    // back to 15, while "7x" gives 7.
    const int rounds = setting != nullptr && std::atoi(setting) > 0 ? std::atoi(setting) : 15;
    std::printf("MailHtml preparation and render, median of %d rounds\n", rounds);
    try {
        Measure("newsletter 200 KB", Document(Newsletter(200'000)), rounds);
        Measure("html mail 2 MB", Document(LongThread(2'000'000)), rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mail_html_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
