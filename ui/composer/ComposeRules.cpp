#include "composer/ComposeRules.h"

#include "base/Encoding.h"
#include "base/Random.h"

namespace tarnwick {
namespace {

std::u16string_view Units(const QString& s) { return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())}; }

}  // namespace

LetterDraft::LetterDraft() : Id(HexLower(RandomBytes(16))) {}

std::vector<InlinePhoto> LetterDraft::ActivePhotos() const {
    std::vector<InlinePhoto> active;
    for (const auto& [marker, photo] : Photos)
        if (Body.contains(QChar(marker))) active.push_back(photo);
    return active;
}

std::int64_t LetterDraft::UploadSize() const {
    std::int64_t size = 0;
    for (const tarnwick::Upload& file : Files) size += static_cast<std::int64_t>(file.Data.size());
    for (const InlinePhoto& photo : ActivePhotos()) size += static_cast<std::int64_t>(photo.File.Data.size());
    return size;
}

void ComposeRules::Open(LetterDraft& draft, const std::optional<ComposeParent>& parent, std::string_view mode,
                        const std::optional<QString>& address, std::optional<int> account, int scope,
                        const Translate& t) {
    const bool forward = mode == kForward;
    draft.IsReply = parent.has_value();
    draft.Account = account ? *account : parent ? parent->Account : scope >= 1 ? scope - 1 : 0;
    draft.To = forward || !parent ? address.value_or(QString()) : parent->ReplyTo.value_or(QString());
    if (parent && !forward) draft.Parent = parent->MessageId;
    if (parent)
        // Added even to a subject that already has it: a reply to a reply says so twice.
        draft.Subject = t(forward ? "Tr. :" : "Re :") + " " + parent->Subject;
    if (parent && forward)
        draft.Body = QStringLiteral("\n\n\u2014\u2014 ") + t("Message transféré") + QStringLiteral(" \u2014\u2014\n") +
                     parent->Text;
}

void ComposeRules::SwapSignature(LetterDraft& draft, const std::optional<SignatureBlock>& block) {
    const QString old = draft.Body;
    QString body = old;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
    const QString inserted = block ? QString::fromStdString(block->Plain) : QString();
    std::optional<SignatureBlock> kept = block;
    if (draft.Signature) {
        const QString current = QString::fromStdString(draft.Signature->Plain);
        const qsizetype at = current.isEmpty() ? -1 : body.indexOf(current);
        if (at >= 0) body.replace(at, current.size(), inserted);
        else kept.reset();
    } else {
        body = inserted + body;
    }
    draft.Styles.Replace(Units(old), Units(body), std::uint8_t{0});
    draft.Body = body;
    draft.Signature = kept;
}

}  // namespace tarnwick
