/*
 * Drives the photo button of the role editor and the mask editor with a fake camera in place of a
 * device. A table describes both editors, so the same steps run on either one: open it, press the
 * camera button, shoot, save the crop and look for an avatar. Each test sets up the shared fake
 * camera and registers it before it opens an editor. The other cases are a camera that reports an
 * error, where the capture view stays open and no crop step follows, and a machine with no camera,
 * where the button is disabled in both languages.
 */
#include "core/ui/crop_dialog.h"
#include "core/ui/photo_capture_dialog.h"
#include "roles/ui/role_config_dialog.h"
#include "storage/stores/app_stores.h"
#include "support/fake_photo_camera.h"
#include "support/roles_fixture.h"
#include "worldinfo/ui/mask_config_dialog.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>

namespace vorel::test {
namespace {

// "Take Photo" in the two avatar editors: a capture view where the machine has a camera, whose
// photo goes through the crop step to the avatar; a disabled entry that says why where it has none.
class AvatarPhotoTest : public RolesTest {
protected:
    // One row per dialog type. hasAvatar casts the dialog to the concrete type its own row's make
    // created, so the functions of two rows must not be mixed.
    struct Editor {
        const char* name;
        const char* cameraButton;
        std::function<QDialog*(AppStores&, QWidget*)> make;
        std::function<bool(QDialog*)> hasAvatar;
    };
    // Builds a new table on each call. The functions capture nothing, so a row from one call works
    // on an editor made through another. Index 0 is the role editor, which the failure test relies
    // on.
    static std::vector<Editor> editors() {
        return {
            {"role editor", "roleCamera",
             [](AppStores& stores, QWidget* parent) -> QDialog* {
                 return new RoleConfigDialog(
                     stores, Json{{"id", "r1"}, {"name", "Ann"}}, [](const Json&) {}, parent);
             },
             [](QDialog* d) { return static_cast<RoleConfigDialog*>(d)->form().avatarFile.has_value(); }},
            {"mask editor", "maskCamera",
             [](AppStores&, QWidget* parent) -> QDialog* {
                 return new MaskConfigDialog(
                     Json{{"id", "m1"}, {"name", "Me"}}, [](const Json&) {}, parent);
             },
             [](QDialog* d) { return static_cast<MaskConfigDialog*>(d)->hasAvatar(); }},
        };
    }
    // The editor has both an owner and a parent window. The returned pointer must go first:
    // deleting a child takes it off its parent, so the window does not delete it again.
    std::unique_ptr<QDialog> open(const Editor& e) {
        std::unique_ptr<QDialog> editor(e.make(env->stores(), window.get()));
        editor->show();
        return editor;
    }
    // Shared with the plugin registry, so what a test sets here after registering still reaches
    // the dialogs, and the counters can be read back.
    std::shared_ptr<FakePhotoCamera> camera = std::make_shared<FakePhotoCamera>();
};

TEST_F(AvatarPhotoTest, WithACameraThePhotoIsCroppedIntoTheAvatar) {
    pluginRegistry().add<PhotoCamera>(camera);
    QImage photo(320, 240, QImage::Format_RGB32);
    photo.fill(Qt::darkMagenta);
    camera->photo = photo;
    for (const Editor& e : editors()) {
        SCOPED_TRACE(e.name);
        std::unique_ptr<QDialog> editor = open(e);
        auto* take = editor->findChild<QPushButton*>(QString::fromLatin1(e.cameraButton));
        ASSERT_TRUE(take);
        EXPECT_TRUE(take->isEnabled());
        EXPECT_EQ(take->text(), QStringLiteral("Take Photo"));
        QTest::mouseClick(take, Qt::LeftButton);
        auto* capture = waitForVisible<PhotoCaptureDialog>();
        ASSERT_TRUE(capture);
        EXPECT_EQ(picker->calls, 0) << "the camera, not the gallery";
        QTest::mouseClick(capture->findChild<QPushButton*>(QStringLiteral("photoCaptureShoot")), Qt::LeftButton);
        auto* crop = waitForVisible<CropDialog>();
        ASSERT_TRUE(crop) << "the photo goes to the crop step";
        QTest::mouseClick(crop->findChild<QPushButton*>(QStringLiteral("cropSave")), Qt::LeftButton);
        // The avatar does not have to be there when the click returns, so the test polls for it.
        EXPECT_TRUE(waitUntil([&] { return e.hasAvatar(editor.get()); }));
        // Work still running for this editor has to end before the editor is destroyed at the
        // close of the loop body.
        EXPECT_TRUE(waitForDetachedWork());
    }
}

TEST_F(AvatarPhotoTest, ACameraThatFailsSaysSoInsideTheViewAndCancelKeepsTheAvatar) {
    pluginRegistry().add<PhotoCamera>(camera);
    camera->error = QStringLiteral("device busy");
    std::unique_ptr<QDialog> editor = open(editors()[0]);
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("roleCamera")), Qt::LeftButton);
    auto* capture = waitForVisible<PhotoCaptureDialog>();
    ASSERT_TRUE(capture);
    QTest::mouseClick(capture->findChild<QPushButton*>(QStringLiteral("photoCaptureShoot")), Qt::LeftButton);
    auto* error = capture->findChild<QLabel*>(QStringLiteral("photoCaptureError"));
    // The label is found whether or not it is showing, so its visibility is what tells that the
    // failure has arrived.
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(error->text(), QStringLiteral("Could not take the photo: device busy"));
    EXPECT_TRUE(capture->isVisible()) << "the view stays for another try";
    QTest::mouseClick(capture->findChild<QPushButton*>(QStringLiteral("photoCaptureCancel")), Qt::LeftButton);
    // Waiting first gives a late crop step or avatar the chance to show up, which makes the two
    // checks below meaningful.
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_FALSE(editors()[0].hasAvatar(editor.get()));
    EXPECT_EQ(window->findChild<CropDialog*>(), nullptr);
}

TEST_F(AvatarPhotoTest, WithoutACameraTheEntryIsDisabledAndSaysSo) {
    camera->present = false;
    pluginRegistry().add<PhotoCamera>(camera);
    for (const char* language : {"en", "zh"}) {
        // Switched before the editors are built, so their button texts are made in this language.
        useLanguage(language);
        for (const Editor& e : editors()) {
            SCOPED_TRACE(std::string(e.name) + " " + language);
            std::unique_ptr<QDialog> editor = open(e);
            auto* take = editor->findChild<QPushButton*>(QString::fromLatin1(e.cameraButton));
            ASSERT_TRUE(take);
            EXPECT_FALSE(take->isEnabled());
            EXPECT_EQ(take->text(),
                      QString::fromUtf8(std::string(language) == "en" ? "No camera found" : "未找到摄像头"));
        }
    }
    // Four editors were shown, two in each language, and finding out that no camera is there must
    // not open one.
    EXPECT_EQ(camera->opened, 0);
}

}  // namespace
}  // namespace vorel::test
