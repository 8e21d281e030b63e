/*
 * Checks that the role editor's idle and talking video fields show what the role holds and end up
 * in the role it builds. It clicks through the selector's own dialogs, setting one field from an
 * address and clearing the other, then reads the built role without saving it.
 */
#include "browser/ui/video_selector.h"
#include "roles/ui/role_config_dialog.h"
#include "storage/stores/app_stores.h"
#include "support/roles_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace vorel::test {
namespace {

using RoleVideoFieldsTest = RolesTest;

TEST_F(RoleVideoFieldsTest, TheEditorsTwoVideoFieldsFeedTheRoleItBuilds) {
    auto* editor = new RoleConfigDialog(
        env->stores(), Json{{"id", "r1"}, {"name", "Alice"}, {"idle_video", "https://v.test/idle.mp4"}},
        [](const Json&) {}, window.get());
    editor->show();
    auto* standing = editor->findChild<VideoSelector*>(QStringLiteral("roleIdleVideo"));
    auto* talking = editor->findChild<VideoSelector*>(QStringLiteral("roleTalkingVideo"));
    ASSERT_TRUE(standing && talking);
    EXPECT_EQ(standing->displayText(), "Video URL set: https://v.test/idle.mp4");
    EXPECT_EQ(talking->displayText(), "Click to choose: Talking video");

    // The talking video from an address, the standing one cleared.
    QTest::mouseClick(talking->findChild<QWidget*>(QStringLiteral("videoSelectorBox")), Qt::LeftButton);
    // Both selectors open a source dialog with the same object name, so one field's choice is
    // completed before the other's is started.
    auto* source = waitForVisible<QDialog>(QStringLiteral("videoSourceDialog"));
    ASSERT_TRUE(source);
    QTest::mouseClick(source->findChild<QToolButton*>(QStringLiteral("videoSourceUrl")), Qt::LeftButton);
    auto* address = waitForVisible<QDialog>(QStringLiteral("videoUrlDialog"));
    ASSERT_TRUE(address);
    address->findChild<QPlainTextEdit*>(QStringLiteral("videoUrlInput"))
        ->setPlainText("http://127.0.0.1:8080/talk.mp4");
    QTest::mouseClick(address->findChild<QPushButton*>(QStringLiteral("videoUrlConfirm")), Qt::LeftButton);
    // The selector takes its value after the dialogs are done, so building the role without this
    // wait could miss the address.
    ASSERT_TRUE(waitUntil([&] { return talking->value().has_value(); }));

    QTest::mouseClick(standing->findChild<QWidget*>(QStringLiteral("videoSelectorBox")), Qt::LeftButton);
    source = waitForVisible<QDialog>(QStringLiteral("videoSourceDialog"));
    ASSERT_TRUE(source);
    QTest::mouseClick(source->findChild<QToolButton*>(QStringLiteral("videoSourceClear")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !standing->value().has_value(); }));

    // A cleared video has to be absent as a key; an empty string would still count as contained.
    const Json role = editor->buildConfig();
    EXPECT_EQ(jsonText(role, "talking_video"), "http://127.0.0.1:8080/talk.mp4");
    EXPECT_FALSE(role.contains("idle_video")) << "a cleared video leaves the role";
    delete editor;
}

}  // namespace
}  // namespace vorel::test
