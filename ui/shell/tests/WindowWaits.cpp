#include "shell/tests/WindowWaits.h"

#include "check/InboxCheck.h"
#include "list/InboxList.h"
#include "shell/Inbox.h"
#include "shell/StartView.h"

namespace tarnwick::testing {

bool StartFinished(Inbox& inbox) { return inbox.StartFeature().StartFinished(); }
bool Receiving(Inbox& inbox) { return inbox.CheckFeature().Receiving(); }
int ChecksEnded(Inbox& inbox) { return inbox.CheckFeature().ChecksEnded(); }
bool ListLoading(Inbox& inbox) { return inbox.List().Loading(); }
int ListGeneration(Inbox& inbox) { return inbox.List().LoadGeneration(); }
std::vector<Header> ShownRows(Inbox& inbox) { return inbox.List().ShownRows(); }
void SetRenderFolderList(Inbox& inbox, std::function<void()> render) {
    static_cast<InboxList&>(inbox.List()).listHooks.RenderFolderList = std::move(render);
}
void CancelReadTimer(Inbox& inbox) { static_cast<InboxList&>(inbox.List()).listHooks.CancelReadTimer(); }

}  // namespace tarnwick::testing
