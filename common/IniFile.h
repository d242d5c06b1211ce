// IniFile: plain INI text as Windows-style settings files have it. "[Section]" lines and
// "Key=Value" lines; the value is everything after the first "=", with the spaces around it
// trimmed; there are no escapes, no quoting and no inline comments, so "abc;def" and "Line\In" read
// as written. Whole lines starting with ";" or "#" are comments. Section and key names match
// ignoring case; the first occurrence of a key counts. Saving keeps every other line of the file
// as it was (comments, unknown keys, the spelling of names) and changes values in place.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <vector>

namespace vela {

class IniFile {
public:
    // Reads the file; a missing file reads as an empty one. False when it exists but cannot be
    // read (it then reads as empty too).
    bool Load(const QString& fileName);
    void LoadText(const QByteArray& text);

    // Keys are "Section/Key".
    bool contains(const QString& key) const;
    // The value as written, or def when the key is absent.
    QVariant value(const QString& key, const QVariant& def = {}) const;
    // Sets the value (its text form). Line breaks cannot be stored in a line and become spaces.
    void setValue(const QString& key, const QVariant& value);
    // Removes every line of the key in its section (later duplicates would otherwise come to count).
    void remove(const QString& key);

    QByteArray ToText() const;
    // Replaces the file atomically with a new one private to the user (mode 0600). Refuses (false)
    // when the name is a symlink or anything but a regular file: nothing is written through it.
    bool Save(const QString& fileName) const;

private:
    struct Line {
        enum Kind { Other, Section, Entry } kind = Other;
        QString text;     // Other: the line as read; Section: the name; Entry: the key as written
        QString value;    // Entry only
        int section = 0;  // index of the section header above (-1: none)
    };
    // The entry for section/key, or -1.
    int Find(const QString& section, const QString& key) const;

    std::vector<Line> lines_;
};

}  // namespace vela
