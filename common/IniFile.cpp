// INI text read as written, names matched ignoring case, saved atomically and privately.
#include "common/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "common/WriteAll.h"

namespace vela {

namespace {

constexpr QChar kByteOrderMark(0xFEFF);

// "Section/Key" -> section and key; a key without "/" belongs to no section.
std::pair<QString, QString> SplitKey(const QString& key) {
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    if (slash < 0) return {QString(), key};
    return {key.left(slash), key.mid(slash + 1)};
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString OneLine(QString text) {
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

}  // namespace

bool IniFile::Load(const QString& fileName) {
    lines_.clear();
    QFile file(fileName);
    if (!file.exists()) return true;
    if (!file.open(QIODevice::ReadOnly)) return false;
    LoadText(file.readAll());
    return true;
}

void IniFile::LoadText(const QByteArray& bytes) {
    lines_.clear();
    // One byte-order mark is the encoding's signature; a second one belongs to the first line (the
    // plain UTF-8 decoding would drop the first and keep the second).
    const bool hasSignature = bytes.startsWith("\xEF\xBB\xBF");
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder(QByteArrayView(bytes).sliced(hasSignature ? 3 : 0));
    const QStringList raw = text.split(QLatin1Char('\n'));
    int section = -1;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        QString line = raw[i];
        while (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (i == raw.size() - 1 && line.isEmpty()) break;  // the break after the last line
        const QString t = line.trimmed();
        Line l;
        l.section = section;
        if (t.startsWith(QLatin1Char('['))) {
            const qsizetype close = t.indexOf(QLatin1Char(']'));
            l.kind = Line::Section;
            l.text = (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
            section = static_cast<int>(lines_.size());
            l.section = section;
        } else if (const qsizetype eq = t.indexOf(QLatin1Char('='));
                   eq > 0 && !t.startsWith(QLatin1Char(';')) && !t.startsWith(QLatin1Char('#'))) {
            l.kind = Line::Entry;
            l.text = t.left(eq).trimmed();
            l.value = t.mid(eq + 1).trimmed();
        } else {
            l.text = line;
        }
        lines_.push_back(l);
    }
}

int IniFile::Find(const QString& section, const QString& key) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        const Line& l = lines_[i];
        if (l.kind != Line::Entry || !SameName(l.text, key)) continue;
        const QString owner = l.section < 0 ? QString() : lines_[static_cast<size_t>(l.section)].text;
        if (SameName(owner, section)) return static_cast<int>(i);
    }
    return -1;
}

bool IniFile::contains(const QString& key) const {
    const auto [section, name] = SplitKey(key);
    return Find(section, name) >= 0;
}

QVariant IniFile::value(const QString& key, const QVariant& def) const {
    const auto [section, name] = SplitKey(key);
    const int i = Find(section, name);
    return i < 0 ? def : QVariant(lines_[static_cast<size_t>(i)].value);
}

void IniFile::remove(const QString& key) {
    const auto [section, name] = SplitKey(key);
    for (int i = Find(section, name); i >= 0; i = Find(section, name)) {
        lines_.erase(lines_.begin() + i);
        for (Line& l : lines_)
            if (l.section > i) --l.section;
    }
}

void IniFile::setValue(const QString& key, const QVariant& value) {
    const auto [section, name] = SplitKey(key);
    const QString text = OneLine(value.toString());
    if (const int i = Find(section, name); i >= 0) {
        lines_[static_cast<size_t>(i)].value = text;
        return;
    }
    // After the last entry of the last occurrence of the section; a new section at the end.
    int header = -1;
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == Line::Section && SameName(lines_[i].text, section))
            header = static_cast<int>(i);
    if (header < 0 && !section.isEmpty()) {
        if (!lines_.empty() && !lines_.back().text.trimmed().isEmpty())
            lines_.push_back({Line::Other, QString(), QString(), lines_.back().section});
        header = static_cast<int>(lines_.size());
        lines_.push_back({Line::Section, section, QString(), header});
    }
    size_t at = header < 0 ? 0 : static_cast<size_t>(header) + 1;
    for (size_t i = at; i < lines_.size() && lines_[i].section == header; ++i)
        if (lines_[i].kind == Line::Entry) at = i + 1;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                  Line{Line::Entry, OneLine(name), text, header});
}

QByteArray IniFile::ToText() const {
    QString text;
    // A first line that starts with U+FEFF is written after a signature, which a read takes off.
    if (!lines_.empty() && lines_.front().text.startsWith(kByteOrderMark)) text += kByteOrderMark;
    for (const Line& l : lines_) {
        if (l.kind == Line::Section)
            text += QLatin1Char('[') + l.text + QLatin1Char(']');
        else if (l.kind == Line::Entry)
            text += l.text + QLatin1Char('=') + l.value;
        else
            text += l.text;
        text += QLatin1Char('\n');
    }
    return text.toUtf8();
}

bool IniFile::Save(const QString& fileName) const {
    const QByteArray target = QFile::encodeName(fileName);
    struct stat st {};
    if (::lstat(target.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return false;
    } else if (errno != ENOENT) {
        return false;
    }
    // A new file beside it, created exclusively (never through a link) and private from the start.
    const QFileInfo info(fileName);
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                        QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, ToText()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

}  // namespace vela
