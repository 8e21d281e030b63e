/*
 * Builds the form that adds or edits one mask and turns its fields into a Json record. Gallery and
 * camera both end in useImage, which crops the picture and keeps the resulting path in
 * m_imageFile; handleSubmit later reads that path with the name and description and passes the
 * record to the callback. The picture methods are coroutines that suspend while other UI is open,
 * so each holds a QPointer to the dialog and checks it before touching members again.
 */
#include "worldinfo/ui/mask_config_dialog.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/avatar_circle.h"
#include "core/ui/crop_helper.h"
#include "core/ui/painted_icon.h"
#include "core/ui/photo_capture_dialog.h"
#include "core/ui/plain_text.h"
#include "core/ui/textarea_with_full_screen.h"
#include "platform/file_picker.h"
#include "platform/plugin_registry.h"
#include "storage/path_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace vorel {

// With a mask the dialog edits, without one it adds; the difference is the title, the prefilled
// fields and which id the saved record gets. The widgets made in the initializer list have no
// parent yet, so the body gives them one. m_desp stays null until the body creates it.
MaskConfigDialog::MaskConfigDialog(std::optional<Json> mask, std::function<void(const Json&)> onSubmit, QWidget* parent)
    : QDialog(parent), m_mask(std::move(mask)), m_onSubmit(std::move(onSubmit)), m_avatar(new AvatarCircle(120)),
      m_name(new QLineEdit), m_nameError(new QLabel), m_desp(nullptr) {
    setObjectName(QStringLiteral("maskConfigDialog"));
    if (parent) resize(parent->size());
    auto* column = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout();
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("maskClose"));
    setPaintedIcon(close, PaintedIcon::close);
    auto* title = plainLabel(m_mask ? pickText("编辑面具", "Edit Mask") : pickText("添加面具", "Add Mask"), this);
    auto* save = new QPushButton(pickText("保存", "Save"), this);
    save->setObjectName(QStringLiteral("maskSave"));
    save->setProperty("role", QStringLiteral("text"));
    bar->addWidget(close);
    bar->addWidget(title, 1);
    bar->addWidget(save);
    column->addLayout(bar);

    m_avatar->setParent(this);
    column->addWidget(m_avatar, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout();
    auto* gallery = new QPushButton(pickText("相册", "Gallery"), this);
    gallery->setObjectName(QStringLiteral("maskGallery"));
    auto* camera = new QPushButton(pickText("拍摄", "Take Photo"), this);
    camera->setObjectName(QStringLiteral("maskCamera"));
    buttons->addStretch();
    buttons->addWidget(gallery);
    buttons->addWidget(camera);
    buttons->addStretch();
    column->addLayout(buttons);

    column->addWidget(new QLabel(pickText("名称", "Name"), this));
    m_name->setParent(this);
    m_name->setObjectName(QStringLiteral("maskName"));
    column->addWidget(m_name);
    m_nameError->setParent(this);
    m_nameError->setObjectName(QStringLiteral("maskNameError"));
    m_nameError->setStyleSheet(QStringLiteral("color: #FF8A80;"));
    m_nameError->hide();
    column->addWidget(m_nameError);
    m_desp = new TextareaWithFullScreen({pickText("描述", "Description"), {}, 5, {}, false, false}, this);
    m_desp->setObjectName(QStringLiteral("maskDesp"));
    column->addWidget(m_desp);
    column->addStretch();

    if (m_mask) {
        m_name->setText(jsonText(*m_mask, "name"));
        m_desp->setText(jsonText(*m_mask, "desp"));
        const QString avatar = jsonText(*m_mask, "avatar");
        // Of the stored avatars, just those with these two prefixes become the current picture. A
        // bare path such as "/a/b.png" leaves m_imageFile unset, and Save then asks for a picture.
        if (avatar.startsWith(QLatin1String("file://")) || avatar.startsWith(QLatin1String("rel://"))) {
            const QString abs = PathUtils::getAbsolutePath(avatar);
            // An unresolved path is not stored, because handleSubmit takes a set m_imageFile to
            // mean that a picture exists.
            if (!abs.isEmpty()) m_imageFile = abs;
        }
    }
    m_avatar->setSource(m_imageFile.value_or(QString()));

    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &MaskConfigDialog::handleSubmit);
    PhotoCaptureDialog::setUpCameraButton(camera);
    // A click handler cannot await, so the task is handed to fireAndForget.
    connect(gallery, &QPushButton::clicked, this, [this] { fireAndForget(pickImage()); });
    connect(camera, &QPushButton::clicked, this, [this] { fireAndForget(takePhoto()); });
}

QCoro::Task<void> MaskConfigDialog::takePhoto() {
    QPointer<MaskConfigDialog> self(this);
    auto taking = PhotoCaptureDialog::takePhoto(this);
    const std::optional<QString> photo = co_await std::move(taking);
    // The dialog may have been destroyed while the camera was open, and an empty photo means there
    // is nothing to crop.
    if (!self || !photo) co_return;
    auto cropping = useImage(*photo);
    co_await std::move(cropping);
}

QCoro::Task<void> MaskConfigDialog::pickImage() {
    QPointer<MaskConfigDialog> self(this);
    QStringList files;
    try {
        auto* picker = plugin<FilePicker>();
        // Thrown rather than returned, so that a missing picker reaches the user through the same
        // toast as a failed pick.
        if (!picker) throw std::runtime_error("no image picker");
        FilePicker::PickOptions options;
        options.type = FilePicker::FileType::Image;
        auto picking = picker->pickFiles(options);
        files = co_await std::move(picking);
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("选择图片失败: ", "Failed to select image: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // An empty list means nothing was picked, and the current picture stays. From a longer list
    // the first file is used.
    if (!self || files.isEmpty()) co_return;
    auto cropping = useImage(files.first());
    co_await std::move(cropping);
}

// The path is taken by value so that the coroutine frame owns it; a reference could dangle once
// the caller moves on during the crop.
QCoro::Task<void> MaskConfigDialog::useImage(QString file) {
    QPointer<MaskConfigDialog> self(this);
    // Prepared before suspending. The catch block uses this local and no member, so it can report
    // a failure even after the dialog is gone.
    const QString failed = pickText("选择图片失败: ", "Failed to select image: ");
    try {
        auto cropping = CropHelper::cropAvatar(this, file);
        const auto cropped = co_await std::move(cropping);
        if (!self || !cropped) co_return;
        // If the copy throws, the assignment never happens and the previous picture remains
        // chosen.
        m_imageFile = CropHelper::copyToDocuments(*cropped, QStringLiteral("avatar_"));
        m_avatar->setSource(*m_imageFile);
    } catch (const std::exception& e) {
        ToastUtils::showError(failed + QString::fromUtf8(e.what()));
    }
}

// The name is judged first but acted on last: with both name and picture missing, the user sees
// the label under the name as well as the warning toast.
void MaskConfigDialog::handleSubmit() {
    const bool nameOk = !m_name->text().isEmpty();
    m_nameError->setText(nameOk ? QString() : pickText("请输入名称", "Please enter name"));
    m_nameError->setVisible(!nameOk);
    if (!m_imageFile) {
        ToastUtils::showWarning(pickText("请选择头像图片", "Please select avatar image"));
        return;
    }
    if (!nameOk) return;
    Json record = Json::object();
    // An edited mask keeps its id, which is how the list page finds the stored record again. A new
    // mask, or one passed in without an id, gets a fresh UUID.
    record["id"] = m_mask && m_mask->contains("id") ? (*m_mask)["id"]
                                                    : Json(toStd(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    record["name"] = toStd(m_name->text());
    // Stored in relative form; the constructor turns it back with getAbsolutePath when the mask is
    // edited.
    record["avatar"] = toStd(PathUtils::getRelativePath(*m_imageFile));
    record["desp"] = toStd(m_desp->text());
    // Called before accept, so code waiting for the dialog to finish finds the record already
    // delivered.
    if (m_onSubmit) m_onSubmit(record);
    accept();
}

}  // namespace vorel
