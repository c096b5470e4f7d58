#pragma once
// Outlook notes written for the tests with libgsf's compound-file writer, from a table: fixed-size
// properties as (tag, value) pairs, variable-length ones as named streams, and recipients with their
// own. Each structural rule of the reader gets the smallest file that breaks it.
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/Bytes.h"
#include "text/Utf16.h"

namespace tarnwick::testing {

// A stream's bytes: UTF-16LE for a "001F" string, as given for the others.
inline Bytes Unicode(std::string_view utf8) {
    Bytes out;
    for (char16_t unit : ToUtf16(utf8)) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return out;
}

inline Bytes Raw(std::string_view bytes) { return Bytes(bytes.begin(), bytes.end()); }
// A literal's bytes, NULs inside included.
template <std::size_t N>
inline Bytes Raw(const char (&literal)[N]) {
    return Bytes(literal, literal + N - 1);
}

struct NoteStorage {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> Fixed;  // tag, value
    std::map<std::string, Bytes> Streams;                        // "__substg1.0_…" and others
    std::optional<Bytes> Properties;                             // the whole properties stream, when set

    // A "001F" string property.
    NoteStorage& Text(std::uint16_t id, std::string_view utf8) {
        Streams[Name(id, "001F")] = Unicode(utf8);
        return *this;
    }
    // A "001E" string property, its bytes as given.
    NoteStorage& Narrow(std::uint16_t id, std::string_view bytes) {
        Streams[Name(id, "001E")] = Raw(bytes);
        return *this;
    }
    NoteStorage& Binary(std::uint16_t id, Bytes bytes) {
        Streams[Name(id, "0102")] = std::move(bytes);
        return *this;
    }
    NoteStorage& Set(std::uint32_t tag, std::uint64_t value) {
        Fixed.emplace_back(tag, value);
        return *this;
    }

    static std::string Name(std::uint16_t id, const char* type) {
        char name[32];
        std::snprintf(name, sizeof name, "__substg1.0_%04X%s", static_cast<unsigned>(id), type);
        return name;
    }

    Bytes PropertyStream(std::size_t header, std::uint32_t recipientCount) const {
        if (Properties) return *Properties;
        Bytes out(header, 0);
        if (header >= 32) {
            for (int i = 0; i < 4; ++i) {
                out[16 + i] = static_cast<std::uint8_t>(recipientCount >> (8 * i));
                out[20 + i] = out[16 + i];  // the attachment-free header keeps the count twice as Outlook does
            }
        }
        for (const auto& [tag, value] : Fixed) {
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag >> (8 * i)));
            for (int i = 0; i < 4; ++i) out.push_back(i == 0 ? 6 : 0);  // readable and writable
            for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
        return out;
    }
};

struct NoteFile {
    NoteStorage Root;
    std::vector<NoteStorage> Recipients;
    std::optional<std::uint32_t> RecipientCount;  // the header's count, when not the list's length
    bool WithProperties = true;

    // A note with a class and a subject, ready for a rule to be broken.
    static NoteFile Note(std::string_view subject = "Bonjour") {
        NoteFile file;
        file.Root.Text(0x001A, "IPM.Note").Text(0x0037, subject);
        return file;
    }

    NoteStorage& AddRecipient(int type, std::string_view name, std::string_view address) {
        NoteStorage recipient;
        recipient.Set(0x0C150003, static_cast<std::uint64_t>(type)).Text(0x3001, name).Text(0x39FE, address);
        Recipients.push_back(std::move(recipient));
        return Recipients.back();
    }

    Bytes Write() const {
        gsf_init();
        GsfOutput* sink = gsf_output_memory_new();
        GsfOutfile* root = gsf_outfile_msole_new(sink);
        if (root == nullptr) throw std::runtime_error("gsf_outfile_msole_new");
        auto stream = [](GsfOutfile* parent, const std::string& name, const Bytes& bytes) {
            GsfOutput* child = gsf_outfile_new_child(parent, name.c_str(), FALSE);
            if (!bytes.empty()) gsf_output_write(child, bytes.size(), bytes.data());
            gsf_output_close(child);
            g_object_unref(child);
        };
        auto storage = [&](GsfOutfile* at, const NoteStorage& s, std::size_t header, std::uint32_t count,
                           bool properties) {
            if (properties) stream(at, "__properties_version1.0", s.PropertyStream(header, count));
            for (const auto& [name, bytes] : s.Streams) stream(at, name, bytes);
        };
        storage(root, Root, 32, RecipientCount.value_or(static_cast<std::uint32_t>(Recipients.size())), WithProperties);
        for (std::size_t i = 0; i < Recipients.size(); ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "__recip_version1.0_#%08X", static_cast<unsigned>(i));
            GsfOutput* child = gsf_outfile_new_child(root, name, TRUE);
            storage(GSF_OUTFILE(child), Recipients[i], 8, 0, true);
            gsf_output_close(child);
            g_object_unref(child);
        }
        gsf_output_close(GSF_OUTPUT(root));
        g_object_unref(root);
        const auto* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
        Bytes out(data, data + gsf_output_size(sink));
        if (!gsf_output_is_closed(sink)) gsf_output_close(sink);  // closing the compound file closed it
        g_object_unref(sink);
        return out;
    }
};

// A Windows file time for Unix seconds.
inline std::uint64_t FileTime(std::int64_t unixSeconds) {
    return static_cast<std::uint64_t>(unixSeconds + 11'644'473'600) * 10'000'000;
}

}  // namespace tarnwick::testing
