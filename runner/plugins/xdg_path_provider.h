#pragma once

#include "platform/path_provider.h"

namespace vorel {

// Standard folders on a Linux desktop. The documents folder is the application's own data folder
// (XDG data home) so that its chats/, database/ and caches do not litter the user's Documents;
// the temporary folder is a per-user folder of mode 0700.
class XdgPathProvider : public PathProvider {
public:
    XdgPathProvider();
    // For tests and portable set-ups: every folder under one root.
    explicit XdgPathProvider(const QString& root);

    QString documentsPath() const override { return m_documents; }
    QString temporaryPath() const override { return m_temporary; }
    QString downloadsPath() const override { return m_downloads; }
    QString applicationSupportPath() const override { return m_support; }

    // Creates `path` with mode 0700, or checks an existing one is ours and private.
    static bool ensurePrivateDir(const QString& path);
    // Makes an existing tree of ours private: folders 0700, files 0600 (profiles written by older
    // versions left conversations readable by every local user). Links are neither followed nor
    // changed.
    static void makePrivateTree(const QString& root);

private:
    QString m_documents, m_temporary, m_downloads, m_support;
};

}  // namespace vorel
