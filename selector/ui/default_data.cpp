/*
 * Copies the Data folder compiled into the program as Qt resources out to disk. The files go into
 * a uniquely named folder beside the target, get their permissions there, and one rename then
 * gives the folder its final name. Each failure after that folder is made goes through one cleanup
 * path.
 */
#include "selector/ui/default_data.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// Stands outside the namespace because Q_INIT_RESOURCE declares a global function, which would not
// link from inside one.
static void InitDefaultData() {
    Q_INIT_RESOURCE(kodefaultdata);
}

namespace selector {

std::string WriteDefaultDataFolder(const std::string& programFolder) {
    namespace fs = std::filesystem;
    const std::string data = programFolder + "Data";
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link named Data counts as present.
    if (fs::symlink_status(data, ec).type() != fs::file_type::not_found) return {};
    InitDefaultData();

    // mkdtemp overwrites the six X in place. A sibling folder keeps the later rename within one
    // directory.
    std::string fresh = programFolder + "Data.newXXXXXX";
    if (mkdtemp(fresh.data()) == nullptr) return programFolder + ": " + std::strerror(errno);
    const auto fail = [&fresh](const std::string& reason) {
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
        return reason;
    };
    QDirIterator files(":/Data", QDir::Files);
    while (files.hasNext()) {
        const QString source = files.next();
        const QString target = QString::fromStdString(fresh) + "/" + files.fileName();
        QFile in(source);
        QFile out(target);
        if (!in.open(QIODevice::ReadOnly)) return fail(source.toStdString() + ": " + in.errorString().toStdString());
        if (!out.open(QIODevice::WriteOnly)) return fail(target.toStdString() + ": " + out.errorString().toStdString());
        const QByteArray bytes = in.readAll();
        // Flushing here brings out write errors, such as a full disk, while they can still be
        // reported.
        if (out.write(bytes) != bytes.size() || !out.flush())
            return fail(target.toStdString() + ": " + out.errorString().toStdString());
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    // mkdtemp creates the folder for its owner alone; other accounts need read and search rights.
    fs::permissions(fresh,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    ec);
    // rename() does not replace a folder that appeared meanwhile with files in it; an empty one it
    // would, so the check is made again just before.
    if (fs::symlink_status(data, ec).type() != fs::file_type::not_found) return fail({});
    if (std::rename(fresh.c_str(), data.c_str()) != 0) return fail(data + ": " + std::strerror(errno));
    return {};
}

}  // namespace selector
