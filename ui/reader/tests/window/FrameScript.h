#pragma once
// A host script run in the reader's web frame, its answer as text once it came.
#include <gtest/gtest.h>

#include <QString>
#include <QWebEngineView>

#include "reader/InboxReader.h"
#include "list/tests/ListWindow.h"
#include "reader/ReaderFrame.h"

namespace tarnwick::testing_list {

inline QString FrameScript(Inbox& inbox, const QString& script) {
    QString answer;
    bool done = false;
    EXPECT_TRUE(inbox.Reader().Frame()) << "no web frame";
    if (!inbox.Reader().Frame()) return answer;
    inbox.Reader().Frame()->Run(script, [&](const QString& v) {
        answer = v;
        done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done; }));
    return answer;
}

}  // namespace tarnwick::testing_list
