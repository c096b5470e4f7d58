#pragma once
// What the side bar's folder tree shows, without widgets: display names and icons of folders, counter
// texts in the user's counter modes, the favourites' order and moves, the entries of the tree (container,
// nesting, indentation, order) and the items of a folder's context menu with their enabled states. The
// window draws from these; tests drive them with tables.
//
// Every rule here is one pass over the folder list or a look-up in an index built once per render, so a
// tree of hundreds of labels costs little more than its widgets.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/MailFolder.h"

namespace tarnwick {

using FolderPreferences = std::map<std::string, std::int32_t>;
// (account, slot) pairs: the running emptying jobs.
using EmptyingSet = std::set<std::pair<int, FolderSlot>>;

struct FolderDisplayInfo {
    std::string Name;  // the folder's path, or a French text to translate when Translate is set
    std::string Icon;
    int Group = 10;
    bool Translate = false;
};

class FolderTreeRules {
public:
    static constexpr std::int32_t kLastPin = 2147483647;

    static std::string CountKey(FolderSlot slot) { return "folder.count." + std::to_string(SlotNumber(slot)); }
    static std::string ShowKey(FolderSlot slot) { return "folder.show." + std::to_string(SlotNumber(slot)); }
    static std::string PinKey(FolderSlot slot) { return "folder.pin." + std::to_string(SlotNumber(slot)); }
    static std::int32_t Preference(const FolderPreferences& preferences, const std::string& key, std::int32_t absent);
    static int CountMode(const FolderPreferences& preferences, FolderSlot slot) {
        return Preference(preferences, CountKey(slot), 0);
    }

    static FolderDisplayInfo FolderDisplay(const MailFolder& folder, bool googleAccount);
    // The counter text of an entry standing for folders (empty for 0 and for a hidden counter).
    static std::string FolderBadge(FolderSlot slot, const std::vector<MailFolder>& folders, int fallback, int mode);
    static int UnreadSum(const std::vector<MailFolder>& folders);
    static int TotalSum(const std::vector<MailFolder>& folders);
    // Left margin of a nested entry: 14 per delimiter of its path, at most four.
    static int Indent(const MailFolder& folder);

    // The favourite slots in display order. name: the display name of a slot; less: the culture's order
    // of two names.
    static std::vector<FolderSlot> PinnedOrder(const std::map<FolderSlot, FolderStyle>& styles,
                                               const std::vector<MailFolder>& folders,
                                               const FolderPreferences& preferences,
                                               const std::function<std::string(FolderSlot)>& name,
                                               const std::function<bool(const std::string&, const std::string&)>& less);
    // The pin positions to write when slot moves by step among the favourites for which shown holds: only
    // the keys whose stored value differs (absent counts as -1). Empty when nothing moves.
    static std::map<std::string, std::int32_t> ShiftPin(const std::vector<FolderSlot>& order, FolderSlot slot, int step,
                                                        const std::function<bool(FolderSlot)>& shown,
                                                        const FolderPreferences& preferences);

    enum class Container { InboxChildren, Labels, GoogleViews, ServerFolders };
    struct Entry {
        FolderSlot Slot = FolderSlot::Junk;
        std::vector<MailFolder> Folders;
        int Scope = 0;         // the chooser index a click opens
        bool Nested = false;   // shows the leaf of its path, indented
        std::string Leaf;
        int Indent = 0;
        std::string Icon;
        std::string Count;
        bool Bold = false;
        Container Place = Container::ServerFolders;
    };
    struct TreeInput {
        const std::vector<MailFolder>& Working;
        bool GmailView = false;
        int Scope = 0;
        const FolderPreferences& Preferences;
        const EmptyingSet& Emptying;
        std::function<bool(int account)> GoogleAccount;
        // The culture's case-blind order of two paths.
        std::function<bool(const std::string&, const std::string&)> PathLess;
    };
    // The entries of the working list with a slot above 4, in drawing order (step 13 of the tree).
    static std::vector<Entry> Entries(const TreeInput& input);

    // One item of a folder's context menu.
    struct MenuItem {
        enum class Kind {
            Info, Separator, EmptyUnified, Open, Search, Refresh, Favourite, PinUp, PinDown, Colour, Count, Show,
            ManageFolders, Prompt, Reconnect
        };
        Kind What = Kind::Info;
        std::string Label;  // French (Info lines come formatted, see Args)
        std::string Icon;
        bool Enabled = true;
        int Code = -1;                 // Prompt: the operation code
        std::optional<MailFolder> Folder;  // the folder of a per-folder item
        std::vector<std::int64_t> Numbers;  // Info: the values of the format's places
        bool Literal = false;               // Label is shown as it is (an address), not translated
    };
    struct MenuInput {
        FolderSlot Slot = FolderSlot::Inbox;  // -1 for the starred view
        std::optional<int> Account;
        const std::vector<MailFolder>& All;
        const std::map<FolderSlot, FolderStyle>& Styles;
        const EmptyingSet& Emptying;
        // Favourite rows shown, in display order.
        const std::vector<FolderSlot>& FavouriteRows;
        std::function<bool(int account)> Unlocked, GoogleAccount;
        std::function<std::string(int account)> Address;
        // Whether the folder has at least one move target.
        std::function<bool(const MailFolder&)> CanMove;
    };
    static std::vector<MenuItem> Menu(const MenuInput& input);
    // A user folder the user may rename, move and delete.
    static bool Editable(const MailFolder& folder, bool googleAccount) {
        return folder.View >= FolderSlot::User && !(googleAccount && folder.GoogleSystem());
    }
    // The folders that may receive the folder, top-level target first (an empty Path).
    static std::vector<MailFolder> MoveTargets(const MailFolder& folder, const std::vector<MailFolder>& all,
                                               bool googleAccount, bool firstOnly = false);
};

}  // namespace tarnwick
