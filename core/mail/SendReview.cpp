/*
 * Runs the checks made before sending and returns their findings as bits, zero when there are
 * none. Evaluate reads the subject and recipients from the GMime message but takes the text from
 * its body argument, which reaches MentionsAttachment only when that check is on and nothing is
 * attached. MentionsAttachment cuts out the signature, then searches line by line with one ICU
 * pattern that is compiled on first use and shared by later calls.
 */
#include "mail/SendReview.h"

#include <gmime/gmime.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <set>
#include <string>

#include "text/Mime.h"

namespace tarnwick {
namespace {

// Whole words only; ICU's word boundaries know accented letters.
constexpr const char* kAttachmentPhrase =
    "\\b(?:pi[eè]ces?\\s+jointes?|ci[- ]joint(?:es?|s)?|je\\s+(?:vous\\s+|te\\s+)?joins|en\\s+pj|attached|"
    "attachments?|i(?:'ve| have)?\\s+attach|in\\s+allegato|allegat[oi]|im\\s+anhang|anbei|beigefügt)\\b";

const icu::RegexPattern& AttachmentPhrase() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError error;
        std::unique_ptr<icu::RegexPattern> made(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(kAttachmentPhrase), UREGEX_CASE_INSENSITIVE, error, status));
        // The pattern text is a constant, so failing to compile has nothing to do with the
        // message; the process ends rather than run without a pattern.
        if (U_FAILURE(status)) std::abort();
        return made;
    }();
    return *pattern;
}

bool LineBreak(UChar c) { return c == '\r' || c == '\n' || c == '\f' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// The lower-case addresses of the mailboxes of a list, groups expanded.
void Collect(InternetAddressList* list, std::set<std::string>& out) {
    if (list == nullptr) return;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            Collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char* text = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            std::string lower;
            icu::UnicodeString::fromUTF8(text != nullptr ? text : "").foldCase().toUTF8String(lower);
            out.insert(lower);
        }
    }
}

}  // namespace

std::uint32_t SendReview::Evaluate(const SendReview& review, GMimeMessage* message, std::string_view body,
                                   const std::optional<SignatureBlock>& signature, bool hasAttachments,
                                   bool uncertain) {
    EnsureMimeLibrary();
    std::uint32_t set = uncertain ? kUncertain : 0;
    if (review.Subject) {
        const char* subject = g_mime_message_get_subject(message);
        const std::string_view text = subject != nullptr ? subject : "";
        // A missing subject and one of blanks alone, such as " \t", both give npos here.
        if (text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) set |= kNoSubject;
    }
    if (review.Bcc) {
        // To and Cc share one set because either shows the address to the recipients; further
        // matches leave the bit as it is.
        std::set<std::string> hidden, known;
        Collect(g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_BCC), hidden);
        Collect(g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_TO), known);
        Collect(g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_CC), known);
        for (const std::string& address : hidden)
            if (known.contains(address)) set |= kBccVisible;
    }
    if (review.Attachment && !hasAttachments && MentionsAttachment(body, signature)) set |= kAttachmentMissing;
    return set;
}

bool SendReview::MentionsAttachment(std::string_view body, const std::optional<SignatureBlock>& signature) {
    std::string text(body);
    // The signature must stand in the body byte for byte; once edited it is not found, and its
    // words count as body text.
    if (signature && !signature->Plain.empty())
        if (const auto at = text.find(signature->Plain); at != std::string::npos) text.erase(at, signature->Plain.size());
    const icu::UnicodeString all = icu::UnicodeString::fromUTF8(text);
    const icu::UnicodeString forward = icu::UnicodeString(u"\u2014\u2014 ");
    const icu::UnicodeString forwardEnd = icu::UnicodeString(u" \u2014\u2014");
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(AttachmentPhrase().matcher(status));
    if (U_FAILURE(status)) return false;
    int32_t start = 0;
    while (start <= all.length()) {
        int32_t end = start;
        while (end < all.length() && !LineBreak(all.charAt(end))) ++end;
        int32_t from = start;
        while (from < end && u_isUWhiteSpace(all.char32At(from))) from = all.moveIndex32(from, 1);
        const icu::UnicodeString line(all, from, end - from);
        // Reaching the forward line means no line above it matched, so the answer is already
        // false.
        if (line.length() > 2 && line.startsWith(forward) && line.endsWith(forwardEnd)) return false;
        if (!line.startsWith(u">")) {
            // The matcher refers to line without copying it, so line must live until find returns.
            matcher->reset(line);
            if (matcher->find(status) && U_SUCCESS(status)) return true;
        }
        // The last line ends the loop here, before charAt(end) could read past the text. In
        // "a\r\nb" the first line ends at 1, the next starts at 3 and ends at 4, the length.
        if (end >= all.length()) break;
        // CR LF is one line end.
        start = end + (all.charAt(end) == '\r' && end + 1 < all.length() && all.charAt(end + 1) == '\n' ? 2 : 1);
    }
    return false;
}

}  // namespace tarnwick
