/*
 * Converts a program path to the text a logon entry stores, and a desktop entry back to the path.
 * Writing a desktop entry adds two layers: first the Exec quoting with its doubled percent signs,
 * then the string escapes. Reading peels them off in reverse: the string escapes, the split into
 * arguments, then the percent signs. The functions share no state, and the readers answer with an
 * empty string when the text does not name exactly one plain program.
 */
#include "autorun_entry.h"

#include <QList>
#include <QStringList>

namespace {

// Desktop-entry string escapes; undone before the Exec quoting is.
QString escapeString(const QString &text) {
    QString out;
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Works left to right and consumes both characters of a pair, so the second backslash of a pair
// never starts another escape: \\n becomes a backslash and the letter n, not a newline.
QString unescapeString(const QString &text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar next = text.at(i + 1);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            // Not a string escape: left for the quoting rules.
            out += c;
            out += next;
            break;
        }
        ++i;
    }
    return out;
}

bool isQuotedEscape(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
           c == QLatin1Char('\\');
}

// Splits an unescaped Exec value into arguments; false on an open quote.
bool splitArguments(const QString &value, QStringList *arguments) {
    // inArgument is kept apart from whether current is empty, so that a pair of quotes with
    // nothing between them still counts as an argument.
    QString current;
    bool inQuotes = false;
    bool inArgument = false;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (inQuotes) {
            // Inside quotes a backslash drops out only before one of the four characters of
            // isQuotedEscape; before another one it stays. Outside quotes it is an ordinary
            // character.
            if (c == QLatin1Char('\\') && i + 1 < value.size() && isQuotedEscape(value.at(i + 1))) {
                current += value.at(++i);
            } else if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inArgument) {
                arguments->append(current);
                current.clear();
                inArgument = false;
            }
        } else if (c == QLatin1Char('"')) {
            // Quotes do not end an argument: a"b c"d is the single argument ab cd.
            inQuotes = true;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inQuotes) {
        return false;
    }
    if (inArgument) {
        arguments->append(current);
    }
    return true;
}

// "%%" is a literal "%"; any other field code means the entry passes
// something to the program, so it is not a plain program path.
bool expandFieldCodes(const QString &argument, QString *out) {
    out->clear();
    for (int i = 0; i < argument.size(); ++i) {
        const QChar c = argument.at(i);
        if (c != QLatin1Char('%')) {
            *out += c;
        } else if (i + 1 < argument.size() && argument.at(i + 1) == QLatin1Char('%')) {
            *out += c;
            ++i;
        } else {
            // Also reached by a lone percent sign at the end.
            return false;
        }
    }
    return true;
}

} // namespace

QString quotedNativePath(const QString &applicationFilePath) {
    // Without this an empty path would become a bare pair of quotes, which a caller testing for an
    // empty entry would take for a path.
    if (applicationFilePath.isEmpty()) {
        return QString();
    }
    QString path = applicationFilePath;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QLatin1Char('"') + path + QLatin1Char('"');
}

QString desktopExecValue(const QString &program) {
    QString quoted = QStringLiteral("\"");
    // For the path /a$b% the loop and the closing quote give "/a\$b%%", and escapeString then
    // doubles the backslash: "/a\\$b%%".
    for (QChar c : program) {
        if (isQuotedEscape(c)) {
            quoted += QLatin1Char('\\');
        } else if (c == QLatin1Char('%')) {
            quoted += QLatin1Char('%');
        }
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return escapeString(quoted);
}

QString programFromDesktopExec(const QString &execValue) {
    QStringList arguments;
    QString program;
    // An empty quoted argument passes these tests too, and its empty program reads the same as a
    // failure.
    if (!splitArguments(unescapeString(execValue), &arguments) || arguments.size() != 1 ||
        !expandFieldCodes(arguments.first(), &program)) {
        return QString();
    }
    return program;
}

QByteArray desktopEntryFile(const QString &program) {
    QString text;
    text += QLatin1String("[Desktop Entry]\n");
    text += QLatin1String("Type=Application\n");
    text += QLatin1String("Name=Tessaport\n");
    text += QLatin1String("Exec=") + desktopExecValue(program) + QLatin1Char('\n');
    // The package's hicolor icon; entries without it still count as ours.
    text += QLatin1String("Icon=quenlith\n");
    text += QLatin1String("Terminal=false\n");
    return text.toUtf8();
}

QString programFromDesktopEntry(const QByteArray &fileText) {
    QString group;
    QString exec;
    bool haveExec = false;
    bool hidden = false;
    const QList<QByteArray> lines = fileText.split('\n');
    for (QByteArray raw : lines) {
        if (raw.endsWith('\r')) {
            raw.chop(1);
        }
        const QString line = QString::fromUtf8(raw);
        // trimmed serves only to recognise blank lines, comments and group headers; the value is
        // cut from line, because spaces at its end belong to it.
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            group = trimmed.mid(1, trimmed.size() - 2);
            continue;
        }
        // Keys before the first header are skipped as well, as group is still empty then.
        if (group != QLatin1String("Desktop Entry")) {
            continue;
        }
        // Only the first equals sign separates, so Exec=/opt/a=b gives /opt/a=b.
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        // Space after "=" is not part of the value; the rest is.
        QString value = line.mid(equals + 1);
        while (value.startsWith(QLatin1Char(' ')) || value.startsWith(QLatin1Char('\t'))) {
            value.remove(0, 1);
        }
        // The first Exec counts but the last Hidden does, so Hidden=true followed by Hidden=false
        // leaves the entry in force.
        if (key == QLatin1String("Exec") && !haveExec) {
            exec = value;
            haveExec = true;
        } else if (key == QLatin1String("Hidden")) {
            hidden = value.trimmed() == QLatin1String("true");
        }
    }
    if (!haveExec || hidden) {
        return QString();
    }
    return programFromDesktopExec(exec);
}
