#pragma once

// A large library of roles as a person who collects cards keeps one: `count` roles of about 5 KB of
// text each over the editor's keys, each with an avatar file of its own in the documents folder
// (as the editor stores a cropped pick, "rel://avatar_<n>.jpg"), some pinned, names in mixed case.
#include "core/json.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>
#include <string>

namespace vorel::bench {

inline constexpr int kLibraryRoles = 10000;

// The names the library's roles take in turn, a number after each.
inline constexpr const char* kLibraryNames[] = {
    "Ada",   "bella",  "Cyrus",  "delia",  "Elena", "Finn",   "greta", "Hugo",  "Iris",   "jonas",
    "Kira",  "Leo",    "Mara",   "nico",   "Oskar", "Pia",    "Quinn", "rosa",  "Silas",  "Tara",
    "Ulla",  "Vera",   "Wren",   "xavier", "Yara",  "Zeno",   "Anna",  "Marek", "Selma",  "tomas",
    "Maren", "Ansel",  "Noor",   "Ivo",    "Liv",   "Emil",   "Runa",  "Otto",  "Saga",   "Arlo",
};

inline std::string libraryText(int role, const char* what, int length) {
    std::string text = std::string(what) + " of role " + std::to_string(role) + ": ";
    static const std::string kPhrase =
        "She keeps the lighthouse on the northern cape, writes letters she never sends, and knows every "
        "ship by the sound of its horn. ";
    while (int(text.size()) < length) text += kPhrase;
    text.resize(size_t(length));
    return text;
}

// One role of the library, in the editor's key order; `avatar` is its stored avatar text.
inline Json libraryRole(int n, const QString& avatar) {
    const std::string name =
        std::string(kLibraryNames[n % std::size(kLibraryNames)]) + " " + std::to_string(n / int(std::size(kLibraryNames)));
    Json role = Json::object();
    role["id"] = "lib-" + std::to_string(n);
    role["name"] = name;
    role["avatar"] = avatar.toStdString();
    role["desp"] = libraryText(n, "Description", 1500);
    role["first_message"] = libraryText(n, "Greeting", 500);
    role["language_params"] = "";
    role["personality"] = libraryText(n, "Personality", 800);
    role["scenario"] = libraryText(n, "Scenario", 800);
    role["mes_example"] = libraryText(n, "Examples", 1000);
    role["system_prompt"] = libraryText(n, "System prompt", 300);
    role["post_history_instructions"] = "";
    role["alternate_greetings"] = "Hello there.|||Good evening.";
    role["creator_notes"] = libraryText(n, "Notes", 100);
    role["enabled_knowledge_books"] = "";
    role["similarity_threshold"] = "0.5";
    role["max_recall_count"] = "5";
    role["speech_content_filter"] = "outside_brackets";
    role["regex_enabled"] = "false";
    role["regex_settings_json"] = "[]";
    role["is_pinned"] = n % 500 == 7 ? "true" : "false";
    return role;
}

// The JPEG of an avatar as the editor's crop leaves it (a square picture).
inline QByteArray libraryAvatarJpeg() {
    QImage face(256, 256, QImage::Format_RGB32);
    face.fill(QColor(0x3b, 0x6e, 0x8f));
    QPainter p(&face);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xf2, 0xc1, 0x9e));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(68, 40, 120, 140));
    p.setBrush(QColor(0x2b, 0x2b, 0x33));
    p.drawEllipse(QRect(28, 170, 200, 180));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    face.save(&buffer, "JPEG", 90);
    return bytes;
}

// The library's roles, their avatars written into `documents` (made when missing); an empty list
// when a file cannot be written.
inline Json writeLibrary(const QString& documents, int count = kLibraryRoles) {
    QDir().mkpath(documents);
    const QByteArray avatar = libraryAvatarJpeg();
    Json roles = Json::array();
    for (int n = 0; n < count; ++n) {
        const QString file = QStringLiteral("avatar_%1.jpg").arg(1700000000000LL + n);
        QFile out(documents + QLatin1Char('/') + file);
        if (!out.open(QIODevice::WriteOnly) || out.write(avatar) != avatar.size()) return Json::array();
        roles.push_back(libraryRole(n, QStringLiteral("rel://") + file));
    }
    return roles;
}

}  // namespace vorel::bench
