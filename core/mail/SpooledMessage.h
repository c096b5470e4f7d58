#pragma once
// The bytes of a message on their way to a server, read piece by piece so that a large message is never
// held in memory whole: from a buffer, or from the one encoded copy the composer writes to a spool file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/Bytes.h"
#include "base/Crypto.h"

typedef struct _GMimeMessage GMimeMessage;

namespace tarnwick {

class MessageSource {
  public:
    virtual ~MessageSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Copies the bytes from offset into out, as many as fit and exist; 0 at the end.
    virtual std::size_t Read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

// A message already in memory; the buffer must outlive the source.
class ByteSource final : public MessageSource {
  public:
    explicit ByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t Read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

  private:
    std::span<const std::uint8_t> bytes_;
};

// A message written once, with CRLF line ends, to a file without a name (O_TMPFILE in the temporary
// folder, gone when it closes or the process dies), encrypted on the way (AES-256-CTR under a key that
// only this object holds), so that mail never lies readable on the disk. Its fingerprint and whether it
// holds 8-bit bytes are learnt while it is written. IOException when the file cannot be written.
class SpooledMessage final : public MessageSource {
  public:
    // forSending: without the Bcc header.
    SpooledMessage(GMimeMessage* message, bool forSending);
    SpooledMessage(const SpooledMessage&) = delete;
    SpooledMessage& operator=(const SpooledMessage&) = delete;
    ~SpooledMessage() override;

    std::uint64_t Size() const override { return size_; }
    std::size_t Read(std::uint64_t offset, std::span<std::uint8_t> out) const override;
    // SHA-256 of the bytes: MailTransport::Fingerprint of the message.
    const Sha256Digest& Digest() const { return digest_; }
    // Whether a byte above 127 occurs (an attached message kept as it came): such content needs a server
    // that takes 8BITMIME (RFC 6152), or re-encoding.
    bool EightBit() const { return eightBit_; }
    // The whole content; for tests and small messages.
    Bytes All() const;

    struct Writer;  // the stream the library writes into

  private:
    friend struct Writer;
    SecretBytes key_;
    std::array<std::uint8_t, 16> iv_{};
    int fd_ = -1;
    std::uint64_t size_ = 0;
    Sha256Digest digest_{};
    bool eightBit_ = false;
};

}  // namespace tarnwick
