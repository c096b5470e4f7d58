#include "mail/ImapFetch.h"

#include <gmime/gmime.h>
#include <libetpan/libetpan.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mail/ImapNames.h"
#include "text/Case.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const {
        if (p != nullptr) Free(p);
    }
};
using SetPtr = std::unique_ptr<mailimap_set, Deleter<mailimap_set, mailimap_set_free>>;
using FetchTypePtr = std::unique_ptr<mailimap_fetch_type, Deleter<mailimap_fetch_type, mailimap_fetch_type_free>>;

struct ClistDeleter {
    void (*free)(clist*);
    void operator()(clist* list) const {
        if (list != nullptr) free(list);
    }
};

template <class T, class F>
void Each(clist* list, F&& f) {
    if (list == nullptr) return;
    for (clistiter* i = clist_begin(list); i != nullptr; i = clist_next(i)) f(static_cast<T*>(clist_content(i)));
}

std::string Decoded(const char* raw) {
    if (raw == nullptr || *raw == '\0') return {};
    // Most names and subjects are plain ASCII on one line: nothing to decode.
    const std::string_view plain(raw);
    if (plain.find("=?") == std::string_view::npos &&
        std::all_of(plain.begin(), plain.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        return std::string(plain);
    char* text = g_mime_utils_header_decode_text(nullptr, raw);
    std::string out = text != nullptr ? text : raw;
    g_free(text);
    return out;
}

std::vector<ImapAddress> Addresses(clist* list) {
    std::vector<ImapAddress> out;
    Each<mailimap_address>(list, [&](mailimap_address* a) {
        // Group syntax comes as a start marker (no host) and an end marker (no mailbox): neither is a mailbox.
        if (a->ad_mailbox_name == nullptr || a->ad_host_name == nullptr) return;
        ImapAddress address;
        address.Name = Decoded(a->ad_personal_name);
        address.Address = std::string(a->ad_mailbox_name) + "@" + a->ad_host_name;
        out.push_back(std::move(address));
    });
    return out;
}

std::optional<std::int64_t> HeaderDate(const char* raw) {
    if (raw == nullptr || *raw == '\0') return std::nullopt;
    GDateTime* parsed = g_mime_utils_header_decode_date(raw);
    if (parsed == nullptr) return std::nullopt;
    std::int64_t seconds = g_date_time_to_unix(parsed);
    g_date_time_unref(parsed);
    return seconds;
}

std::int64_t InternalSeconds(const mailimap_date_time* d) {
    using namespace std::chrono;
    const sys_days day = year_month_day{year{d->dt_year}, month{static_cast<unsigned>(d->dt_month)},
                                        std::chrono::day{static_cast<unsigned>(d->dt_day)}};
    const int zone = d->dt_zone;  // +0130 arrives as 130
    const int zoneSeconds = (zone / 100) * 3600 + (zone % 100) * 60;
    return duration_cast<seconds>(day.time_since_epoch()).count() + d->dt_hour * 3600 + d->dt_min * 60 + d->dt_sec -
           zoneSeconds;
}

ImapEnvelope Envelope(const mailimap_envelope* e) {
    ImapEnvelope out;
    out.Date = HeaderDate(e->env_date);
    if (e->env_subject != nullptr) out.Subject = Decoded(e->env_subject);
    if (e->env_from != nullptr) out.From = Addresses(e->env_from->frm_list);
    if (e->env_reply_to != nullptr) out.ReplyTo = Addresses(e->env_reply_to->rt_list);
    if (e->env_to != nullptr) out.To = Addresses(e->env_to->to_list);
    if (e->env_cc != nullptr) out.Cc = Addresses(e->env_cc->cc_list);
    if (e->env_in_reply_to != nullptr) out.InReplyTo = e->env_in_reply_to;
    if (e->env_message_id != nullptr) out.MessageId = e->env_message_id;
    return out;
}

// The value of the one header field a HEADER.FIELDS section holds, unfolded.
std::optional<std::string> FieldValue(const char* data, std::size_t length) {
    std::string_view block(data, length);
    std::size_t colon = block.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string value;
    for (char c : block.substr(colon + 1)) {
        if (c == '\r' || c == '\n') c = ' ';
        value += c;
    }
    std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    std::size_t last = value.find_last_not_of(" \t");
    return value.substr(first, last - first + 1);
}

std::string EncodingName(const mailimap_body_fld_enc* encoding) {
    if (encoding == nullptr) return {};
    switch (encoding->enc_type) {
        case MAILIMAP_BODY_FLD_ENC_7BIT: return "7bit";
        case MAILIMAP_BODY_FLD_ENC_8BIT: return "8bit";
        case MAILIMAP_BODY_FLD_ENC_BINARY: return "binary";
        case MAILIMAP_BODY_FLD_ENC_BASE64: return "base64";
        case MAILIMAP_BODY_FLD_ENC_QUOTED_PRINTABLE: return "quoted-printable";
        default: return encoding->enc_value != nullptr ? AsciiLower(encoding->enc_value) : std::string();
    }
}

void ReadFields(ImapBodyPart& part, const mailimap_body_fields* fields) {
    if (fields == nullptr) return;
    if (fields->bd_parameter != nullptr)
        Each<mailimap_single_body_fld_param>(fields->bd_parameter->pa_list, [&](mailimap_single_body_fld_param* p) {
            if (p->pa_name != nullptr) part.Parameters.emplace_back(p->pa_name, p->pa_value != nullptr ? p->pa_value : "");
        });
    if (fields->bd_id != nullptr) part.ContentId = fields->bd_id;
    part.Encoding = EncodingName(fields->bd_encoding);
    part.Size = fields->bd_size;
}

// The structure below a part; section is the part's own specifier. Attached messages are leaves.
ImapBodyPart Structure(const mailimap_body* body, std::vector<std::uint32_t> section) {
    ImapBodyPart part;
    part.Section = std::move(section);
    if (body->bd_type == MAILIMAP_BODY_MPART) {
        const mailimap_body_type_mpart* multi = body->bd_data.bd_body_mpart;
        part.Type = "multipart";
        if (multi == nullptr) return part;
        part.Subtype = multi->bd_media_subtype != nullptr ? AsciiLower(multi->bd_media_subtype) : "mixed";
        std::uint32_t n = 0;
        Each<mailimap_body>(multi->bd_list, [&](mailimap_body* child) {
            std::vector<std::uint32_t> childSection = part.Section;
            childSection.push_back(++n);
            part.Children.push_back(Structure(child, std::move(childSection)));
        });
        return part;
    }
    // A message that is not multipart has its body as part 1.
    if (part.Section.empty()) part.Section.push_back(1);
    const mailimap_body_type_1part* one = body->bd_data.bd_body_1part;
    if (one == nullptr) return part;
    switch (one->bd_type) {
        case MAILIMAP_BODY_TYPE_1PART_BASIC:
            part.Type = StructureMediaType(one->bd_data.bd_type_basic->bd_media_basic);
            part.Subtype = one->bd_data.bd_type_basic->bd_media_basic->med_subtype;
            ReadFields(part, one->bd_data.bd_type_basic->bd_fields);
            break;
        case MAILIMAP_BODY_TYPE_1PART_MSG:
            part.Type = "message";
            part.Subtype = "rfc822";
            ReadFields(part, one->bd_data.bd_type_msg->bd_fields);
            break;
        case MAILIMAP_BODY_TYPE_1PART_TEXT:
            part.Type = "text";
            part.Subtype = one->bd_data.bd_type_text->bd_media_text;
            ReadFields(part, one->bd_data.bd_type_text->bd_fields);
            break;
        default: break;
    }
    part.Type = AsciiLower(part.Type);
    part.Subtype = AsciiLower(part.Subtype);
    if (const mailimap_body_ext_1part* ext = one->bd_ext_1part; ext != nullptr) {
        part.Attachment = ext->bd_disposition != nullptr && ext->bd_disposition->dsp_type != nullptr &&
                          EqualsAsciiIgnoreCase(ext->bd_disposition->dsp_type, "attachment");
        if (ext->bd_loc != nullptr) part.Location = ext->bd_loc;
    }
    return part;
}

void ReadStatic(ImapSummary& summary, const mailimap_msg_att_static* item, unsigned items) {
    switch (item->att_type) {
        case MAILIMAP_MSG_ATT_UID: summary.Uid = item->att_data.att_uid; break;
        case MAILIMAP_MSG_ATT_INTERNALDATE:
            if (item->att_data.att_internal_date != nullptr)
                summary.InternalDate = InternalSeconds(item->att_data.att_internal_date);
            break;
        case MAILIMAP_MSG_ATT_ENVELOPE:
            if (item->att_data.att_env != nullptr) summary.Envelope = Envelope(item->att_data.att_env);
            break;
        case MAILIMAP_MSG_ATT_BODYSTRUCTURE:
            if (item->att_data.att_bodystructure == nullptr) break;
            if (items & FetchItem::Structure) summary.Attachments = FilePart::From(item->att_data.att_bodystructure);
            if (items & FetchItem::Parts) summary.Body = Structure(item->att_data.att_bodystructure, {});
            break;
        case MAILIMAP_MSG_ATT_RFC822_SIZE: summary.Size = item->att_data.att_rfc822_size; break;
        case MAILIMAP_MSG_ATT_BODY_SECTION:
            if (const mailimap_msg_att_body_section* s = item->att_data.att_body_section;
                s != nullptr && s->sec_body_part != nullptr)
                summary.References = FieldValue(s->sec_body_part, s->sec_length);
            break;
        default: break;
    }
}

void ReadFlags(ImapSummary& summary, const mailimap_msg_att_dynamic* dynamic) {
    summary.HasFlags = true;
    if (dynamic == nullptr) return;
    Each<mailimap_flag_fetch>(dynamic->att_list, [&](mailimap_flag_fetch* f) {
        if (f->fl_type != MAILIMAP_FLAG_FETCH_OTHER || f->fl_flag == nullptr) return;
        if (f->fl_flag->fl_type == MAILIMAP_FLAG_SEEN) summary.Seen = true;
        if (f->fl_flag->fl_type == MAILIMAP_FLAG_FLAGGED) summary.Flagged = true;
    });
}

SetPtr UidSet(std::span<const std::uint32_t> uids) {
    std::vector<std::uint32_t> sorted(uids.begin(), uids.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    SetPtr set(mailimap_set_new_empty());
    if (!set) throw std::bad_alloc();
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
        if (mailimap_set_add_interval(set.get(), sorted[i], sorted[j]) != MAILIMAP_NO_ERROR) throw std::bad_alloc();
        i = j + 1;
    }
    return set;
}

void Add(mailimap_fetch_type* type, mailimap_fetch_att* att) {
    if (att == nullptr || mailimap_fetch_type_new_fetch_att_list_add(type, att) != MAILIMAP_NO_ERROR)
        throw std::bad_alloc();
}

FetchTypePtr FetchType(unsigned items) {
    FetchTypePtr type(mailimap_fetch_type_new_fetch_att_list_empty());
    if (!type) throw std::bad_alloc();
    Add(type.get(), mailimap_fetch_att_new_uid());
    if (items & FetchItem::Flags) Add(type.get(), mailimap_fetch_att_new_flags());
    if (items & FetchItem::InternalDate) Add(type.get(), mailimap_fetch_att_new_internaldate());
    if (items & FetchItem::Envelope) Add(type.get(), mailimap_fetch_att_new_envelope());
    if (items & (FetchItem::Structure | FetchItem::Parts)) Add(type.get(), mailimap_fetch_att_new_bodystructure());
    if (items & FetchItem::Size) Add(type.get(), mailimap_fetch_att_new_rfc822_size());
    if (items & FetchItem::References) {
        clist* names = clist_new();
        char* name = strdup("REFERENCES");
        if (names == nullptr || name == nullptr || clist_append(names, name) != 0) throw std::bad_alloc();
        mailimap_header_list* headers = mailimap_header_list_new(names);
        mailimap_section* section = mailimap_section_new_header_fields(headers);
        Add(type.get(), mailimap_fetch_att_new_body_peek_section(section));
    }
    if (items & FetchItem::ThreadId) Add(type.get(), mailimap_fetch_att_new_xgmthrid());
    if (items & FetchItem::GmailId) Add(type.get(), mailimap_fetch_att_new_xgmmsgid());
    return type;
}

}  // namespace

std::vector<ImapNamespace> PersonalNamespaces(ImapClient& client, std::stop_token stop) {
    if (!client.Has("NAMESPACE")) return {ImapNamespace{}};
    mailimap_namespace_data* data = nullptr;
    client.Run(stop, "NAMESPACE", [&] { return mailimap_namespace(client.Session(), &data); });
    std::vector<ImapNamespace> out;
    if (data != nullptr && data->ns_personal != nullptr)
        Each<mailimap_namespace_info>(data->ns_personal->ns_data_list, [&](mailimap_namespace_info* info) {
            out.push_back(ImapNamespace{DecodeMailboxName(info->ns_prefix), info->ns_delimiter});
        });
    if (data != nullptr) mailimap_namespace_data_free(data);
    return out;
}

std::vector<ServerFolder> ListFolders(ImapClient& client, const std::string& prefix, std::stop_token stop) {
    clist* list = nullptr;
    const std::string pattern = EncodeMailboxName(prefix) + "*";
    client.Run(stop, "LIST", [&] { return mailimap_list(client.Session(), "", pattern.c_str(), &list); });
    std::unique_ptr<clist, ClistDeleter> owned(list, ClistDeleter{mailimap_list_result_free});
    std::vector<ServerFolder> out;
    Each<mailimap_mailbox_list>(list, [&](mailimap_mailbox_list* box) {
        if (box->mb_name == nullptr) return;
        ServerFolder folder;
        folder.FullName = DecodeMailboxName(box->mb_name);
        folder.Delimiter = box->mb_delimiter;
        if (const mailimap_mbx_list_flags* flags = box->mb_flag; flags != nullptr) {
            if (flags->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG) {
                switch (flags->mbf_sflag) {
                    case MAILIMAP_MBX_LIST_SFLAG_MARKED: folder.Attributes.emplace_back("\\Marked"); break;
                    case MAILIMAP_MBX_LIST_SFLAG_NOSELECT: folder.Attributes.emplace_back("\\Noselect"); break;
                    case MAILIMAP_MBX_LIST_SFLAG_UNMARKED: folder.Attributes.emplace_back("\\Unmarked"); break;
                    default: break;
                }
            }
            Each<mailimap_mbx_list_oflag>(flags->mbf_oflags, [&](mailimap_mbx_list_oflag* o) {
                if (o->of_type == MAILIMAP_MBX_LIST_OFLAG_NOINFERIORS)
                    folder.Attributes.emplace_back("\\Noinferiors");
                else if (o->of_flag_ext != nullptr)
                    folder.Attributes.emplace_back(std::string("\\") + o->of_flag_ext);
            });
        }
        out.push_back(std::move(folder));
    });
    return out;
}

std::vector<std::uint32_t> SearchUndeleted(ImapClient& client, std::stop_token stop) {
    mailimap_search_key* key = mailimap_search_key_new_not(mailimap_search_key_new(
        MAILIMAP_SEARCH_KEY_DELETED, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
        nullptr, nullptr, nullptr));
    if (key == nullptr) throw std::bad_alloc();
    std::unique_ptr<mailimap_search_key, Deleter<mailimap_search_key, mailimap_search_key_free>> owned(key);
    clist* result = nullptr;
    client.Run(stop, "UID SEARCH", [&] { return mailimap_uid_search(client.Session(), nullptr, key, &result); });
    std::vector<std::uint32_t> uids;
    uids.reserve(result != nullptr ? static_cast<std::size_t>(clist_count(result)) : 0);
    Each<std::uint32_t>(result, [&](std::uint32_t* uid) { uids.push_back(*uid); });
    if (result != nullptr) mailimap_search_result_free(result);
    return uids;
}

std::vector<ImapSummary> FetchSummaries(ImapClient& client, std::span<const std::uint32_t> uids, unsigned items,
                                        std::stop_token stop) {
    if (uids.empty()) return {};
    EnsureMimeLibrary();
    SetPtr set = UidSet(uids);
    FetchTypePtr type = FetchType(items);
    clist* result = nullptr;
    client.Run(stop, "UID FETCH",
               [&] { return mailimap_uid_fetch(client.Session(), set.get(), type.get(), &result); });
    std::unique_ptr<clist, ClistDeleter> owned(result, ClistDeleter{mailimap_fetch_list_free});
    std::vector<ImapSummary> out;
    out.reserve(result != nullptr ? static_cast<std::size_t>(clist_count(result)) : 0);
    Each<mailimap_msg_att>(result, [&](mailimap_msg_att* message) {
        ImapSummary summary;
        Each<mailimap_msg_att_item>(message->att_list, [&](mailimap_msg_att_item* item) {
            if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC) {
                ReadStatic(summary, item->att_data.att_static, items);
            } else if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC) {
                ReadFlags(summary, item->att_data.att_dyn);
            } else if (item->att_type == MAILIMAP_MSG_ATT_ITEM_EXTENSION) {
                const mailimap_extension_data* ext = item->att_data.att_extension_data;
                if (ext == nullptr || ext->ext_data == nullptr) return;
                if (ext->ext_extension == &mailimap_extension_xgmthrid)
                    summary.ThreadId = *static_cast<const std::uint64_t*>(ext->ext_data);
                else if (ext->ext_extension == &mailimap_extension_xgmmsgid)
                    summary.GmailId = *static_cast<const std::uint64_t*>(ext->ext_data);
            }
        });
        out.push_back(std::move(summary));
    });
    return out;
}

namespace {

void FreeNumber(void* number, void*) { std::free(number); }

// One UID FETCH of a body section for the set; each (UID, bytes) the server returned goes to f.
template <class F>
void FetchBodySection(ImapClient& client, std::span<const std::uint32_t> uids, mailimap_section* section,
                      std::stop_token stop, F&& f) {
    if (section == nullptr) throw std::bad_alloc();
    mailimap_fetch_att* body = mailimap_fetch_att_new_body_peek_section(section);
    if (body == nullptr) {
        mailimap_section_free(section);
        throw std::bad_alloc();
    }
    FetchTypePtr type(mailimap_fetch_type_new_fetch_att_list_empty());
    if (!type) {
        mailimap_fetch_att_free(body);
        throw std::bad_alloc();
    }
    Add(type.get(), mailimap_fetch_att_new_uid());
    Add(type.get(), body);
    SetPtr set = UidSet(uids);
    clist* result = nullptr;
    client.Run(stop, "UID FETCH",
               [&] { return mailimap_uid_fetch(client.Session(), set.get(), type.get(), &result); });
    std::unique_ptr<clist, ClistDeleter> owned(result, ClistDeleter{mailimap_fetch_list_free});
    Each<mailimap_msg_att>(result, [&](mailimap_msg_att* message) {
        std::uint32_t uid = 0;
        const mailimap_msg_att_body_section* found = nullptr;
        Each<mailimap_msg_att_item>(message->att_list, [&](mailimap_msg_att_item* item) {
            if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC || item->att_data.att_static == nullptr) return;
            const mailimap_msg_att_static* att = item->att_data.att_static;
            if (att->att_type == MAILIMAP_MSG_ATT_UID) uid = att->att_data.att_uid;
            if (att->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && found == nullptr) found = att->att_data.att_body_section;
        });
        if (uid == 0 || found == nullptr) return;
        const auto* data = reinterpret_cast<const std::uint8_t*>(found->sec_body_part);
        f(uid, data != nullptr ? Bytes(data, data + found->sec_length) : Bytes{});
    });
}

}  // namespace

std::optional<std::string> ImapBodyPart::Parameter(std::string_view name) const {
    for (const auto& [key, value] : Parameters)
        if (EqualsAsciiIgnoreCase(key, name)) return value;
    return std::nullopt;
}

std::vector<std::pair<std::uint32_t, Bytes>> FetchSources(ImapClient& client, std::span<const std::uint32_t> uids,
                                                          std::stop_token stop) {
    std::vector<std::pair<std::uint32_t, Bytes>> out;
    if (uids.empty()) return out;
    FetchBodySection(client, uids, mailimap_section_new(nullptr), stop,
                     [&](std::uint32_t uid, Bytes bytes) { out.emplace_back(uid, std::move(bytes)); });
    return out;
}

std::optional<Bytes> FetchSection(ImapClient& client, std::uint32_t uid, const std::vector<std::uint32_t>& section,
                                  std::stop_token stop) {
    clist* numbers = clist_new();
    if (numbers == nullptr) throw std::bad_alloc();
    for (std::uint32_t n : section) {
        auto* number = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t)));
        if (number == nullptr || clist_append(numbers, number) != 0) {
            std::free(number);
            clist_foreach(numbers, FreeNumber, nullptr);
            clist_free(numbers);
            throw std::bad_alloc();
        }
        *number = n;
    }
    mailimap_section_part* part = mailimap_section_part_new(numbers);
    if (part == nullptr) {
        clist_foreach(numbers, FreeNumber, nullptr);
        clist_free(numbers);
        throw std::bad_alloc();
    }
    mailimap_section* wanted = mailimap_section_new_part(part);
    if (wanted == nullptr) {
        mailimap_section_part_free(part);
        throw std::bad_alloc();
    }
    std::optional<Bytes> bytes;
    const std::uint32_t one[] = {uid};
    FetchBodySection(client, one, wanted, stop, [&](std::uint32_t answered, Bytes data) {
        if (answered == uid && !bytes) bytes = std::move(data);
    });
    return bytes;
}

void StoreFlag(ImapClient& client, std::span<const std::uint32_t> uids, const std::string& flag, bool add,
               std::stop_token stop) {
    if (uids.empty()) return;
    SetPtr set = UidSet(uids);
    mailimap_flag* one = flag == "\\Seen"      ? mailimap_flag_new_seen()
                         : flag == "\\Flagged" ? mailimap_flag_new_flagged()
                                               : mailimap_flag_new_flag_keyword(strdup(flag.c_str()));
    mailimap_flag_list* list = mailimap_flag_list_new_empty();
    if (one == nullptr || list == nullptr || mailimap_flag_list_add(list, one) != MAILIMAP_NO_ERROR)
        throw std::bad_alloc();
    mailimap_store_att_flags* change = add ? mailimap_store_att_flags_new_add_flags_silent(list)
                                           : mailimap_store_att_flags_new_remove_flags_silent(list);
    std::unique_ptr<mailimap_store_att_flags, Deleter<mailimap_store_att_flags, mailimap_store_att_flags_free>>
        owned(change);
    client.Run(stop, "UID STORE", [&] { return mailimap_uid_store(client.Session(), set.get(), change); });
}

std::optional<MovedUids> MoveMessages(ImapClient& client, std::span<const std::uint32_t> uids,
                                      const std::string& destination, std::stop_token stop) {
    SetPtr set = UidSet(uids);
    const std::string name = EncodeMailboxName(destination);
    std::uint32_t validity = 0;
    mailimap_set* from = nullptr;
    mailimap_set* to = nullptr;
    client.Run(stop, "UID MOVE", [&] {
        return mailimap_uidplus_uid_move(client.Session(), set.get(), name.c_str(), &validity, &from, &to);
    });
    SetPtr source(from), target(to);
    if (!source || !target || validity == 0) return std::nullopt;
    auto expand = [](const mailimap_set* s) {
        std::vector<std::uint32_t> out;
        Each<mailimap_set_item>(s->set_list, [&](mailimap_set_item* item) {
            for (std::uint32_t uid = item->set_first; uid != 0 && uid <= item->set_last; ++uid) {
                out.push_back(uid);
                if (uid == item->set_last) break;
            }
        });
        return out;
    };
    const std::vector<std::uint32_t> a = expand(source.get()), b = expand(target.get());
    MovedUids moved;
    moved.Validity = validity;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) moved.Uids.emplace_back(a[i], b[i]);
    return moved;
}

std::string AddressText(const std::vector<ImapAddress>& list) {
    // Written here rather than by GMime's list writer, which looks every domain up in IDNA: that was
    // a fifth of the cost of a large first synchronisation.
    std::string out;
    for (const ImapAddress& a : list) {
        if (!out.empty()) out += ", ";
        if (a.Name.empty()) {
            out += a.Address;
            continue;
        }
        // A name with specials is quoted, as an address header would carry it.
        if (a.Name.find_first_of("()<>[]:;@\\,.\"") == std::string::npos) {
            out += a.Name;
        } else {
            out += '"';
            for (char c : a.Name) {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            out += '"';
        }
        out += " <" + a.Address + ">";
    }
    return out;
}

std::optional<std::string> FirstMessageId(std::string_view value) {
    std::size_t open = value.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t close = value.find('>', open);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(value.substr(open, close - open + 1));
}

}  // namespace tarnwick
