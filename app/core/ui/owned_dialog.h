#pragma once

#include <QPointer>

namespace vorel {

// Owns a dialog (or a menu) that a coroutine shows and awaits. The dialog has a parent (the window or page it
// opens over), and a parent that goes first — the window closed at a quit, a page popped while its
// dialog is open — deletes the dialog with it; the owner then deletes nothing when the coroutine
// resumes, where a plain unique_ptr would delete the dialog a second time.
template <typename T>
class OwnedDialog final {
public:
    explicit OwnedDialog(T* dialog = nullptr) : m_dialog(dialog) {}
    ~OwnedDialog() { delete m_dialog.data(); }
    OwnedDialog(const OwnedDialog&) = delete;
    OwnedDialog& operator=(const OwnedDialog&) = delete;
    OwnedDialog(OwnedDialog&& other) noexcept : m_dialog(other.release()) {}
    OwnedDialog& operator=(OwnedDialog&&) = delete;

    [[nodiscard]] T* get() const { return m_dialog.data(); }
    T* operator->() const { return m_dialog.data(); }
    T& operator*() const { return *m_dialog; }
    explicit operator bool() const { return !m_dialog.isNull(); }
    // Lets go of the dialog without deleting it (null when it is gone already).
    T* release() {
        T* dialog = m_dialog.data();
        m_dialog.clear();
        return dialog;
    }

private:
    QPointer<T> m_dialog;
};

}  // namespace vorel
