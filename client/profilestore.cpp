#include "profilestore.h"

#include "messages.h"

#include <privatefile.h>
#include <secretstore.h>

#include <QDir>
#include <QFile>
#include <QListView>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cstdio>

namespace {

QSqlDatabase profileDatabase()
{
    return QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
}

QString profileDatabasePath()
{
    return QDir::homePath() + QStringLiteral("/database_ZR.dat");
}

// Prepares, binds and runs one statement; a failure of any step is shown
// with the driver's text.
bool run(QSqlQuery& query, const QString& statement, const QVariantList& values = {})
{
    bool done = query.prepare(statement);
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    done = done && query.exec();
    if (!done) {
        showDatabaseError(query.lastError().text());
    }
    return done;
}

// The file holds the access codes (older clients stored them in clear), so it
// is the user's alone: a new one is made so, and one that others can read (an
// older client's, or one copied in) is made so before it is opened. When its
// mode cannot be changed, the user is told and the profiles stay usable; where
// no file can be made, or something else than a file is there, the open says why.
void keepDatabaseFilePrivate(const QString& path)
{
    std::string report;
    const platform::Privacy privacy =
        platform::keepFilePrivate(QFile::encodeName(path).toStdString(), report);
    if (privacy == platform::Privacy::MadePrivate || privacy == platform::Privacy::Failed) {
        std::fprintf(stderr, "deskshare: %s\n", report.c_str());
    }
}

// Whether a sealed code stays in the table besides the one in row
// `replacedKey` (none for an insert): a lost key could still open it.
std::optional<bool> sealedCodesRemain(const QVariant& replacedKey)
{
    QSqlQuery query;
    if (!run(query,
             QStringLiteral("SELECT COUNT(*) FROM Room WHERE substr(pw, 1, 4) = 'ds1:' AND p_id IS NOT ?"),
             {replacedKey}) ||
        !query.next()) {
        return std::nullopt;
    }
    return query.value(0).toLongLong() > 0;
}

// The stored form of an access code; false, after telling the user, when the
// code cannot be sealed: then nothing of it is written. While sealed codes
// remain, a lost key is reported rather than replaced by a new one.
bool sealAccessCode(const QString& code, const QVariant& replacedKey, QString& stored)
{
    const std::optional<bool> othersSealed = sealedCodesRemain(replacedKey);
    if (!othersSealed) {
        return false;
    }
    std::string sealed;
    std::string error;
    const auto newKey = *othersSealed ? secretstore::NewKey::Refused : secretstore::NewKey::Allowed;
    if (!secretstore::seal(code.toStdString(), sealed, newKey, &error)) {
        showDatabaseError(QStringLiteral("The access code cannot be protected: ") +
                          QString::fromStdString(error));
        return false;
    }
    stored = QString::fromStdString(sealed);
    return true;
}

// Nothing when a sealed code cannot be opened.
std::optional<QString> clearAccessCode(const QString& stored)
{
    std::string clear;
    if (!secretstore::unseal(stored.toStdString(), clear)) {
        qWarning("The access code of a profile cannot be unsealed: its key is missing or it is damaged");
        return std::nullopt;
    }
    return QString::fromStdString(clear);
}

std::optional<QStringList> firstColumn(const QString& statement)
{
    QSqlQuery query;
    if (!run(query, statement)) {
        return std::nullopt;
    }
    QStringList values;
    while (query.next()) {
        values << query.value(0).toString();
    }
    return values;
}

} // namespace

void registerProfileDatabase()
{
    // Removed first: replacing a registration in place makes Qt warn each time.
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
}

bool openProfileDatabase()
{
    if (!profileDatabase().isValid()) {
        registerProfileDatabase();
    }
    QSqlDatabase database = profileDatabase();
    const QString path = profileDatabasePath();
    keepDatabaseFilePrivate(path);
    database.setDatabaseName(path);
    if (!database.open()) {
        showDatabaseError(database.lastError().text());
        return false;
    }
    // Freed pages are zeroed, so a clear code from an older file is gone once re-sealed.
    QSqlQuery secureDelete;
    if (!run(secureDelete, QStringLiteral("PRAGMA secure_delete = ON"))) {
        closeProfileDatabase();
        return false;
    }
    return true;
}

void closeProfileDatabase()
{
    profileDatabase().close();
}

bool createProfileTable()
{
    QSqlQuery query;
    if (query.exec(QStringLiteral(
            "CREATE TABLE Room(p_id INTEGER PRIMARY KEY, title varchar(20), ip TEXT ,pw TEXT )"))) {
        return true;
    }
    // It fails whenever the table exists, which is no failure; any other cause is shown.
    const QSqlError createError = query.lastError();
    QSqlQuery probe;
    if (!run(probe, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'Room'"))) {
        return false;
    }
    if (probe.next()) {
        return true;
    }
    showDatabaseError(createError.text());
    return false;
}

bool insertProfileRow(const QString& title, const QString& ip, const QString& pw)
{
    QString sealed;
    if (!sealAccessCode(pw, QVariant(), sealed)) {
        return false;
    }
    QSqlQuery query;
    return run(query, QStringLiteral("INSERT INTO Room (title, ip, pw) VALUES (?, ?, ?)"),
               {title, ip, sealed});
}

bool updateProfileRow(const QString& key, const QString& title, const QString& ip, const QString& pw)
{
    QString sealed;
    if (!sealAccessCode(pw, key, sealed)) {
        return false;
    }
    QSqlQuery query;
    return run(query, QStringLiteral("UPDATE Room SET title = ?, ip = ?, pw = ? WHERE p_id = ?"),
               {title, ip, sealed, key});
}

bool updateProfileRowKeepingCode(const QString& key, const QString& title, const QString& ip)
{
    QSqlQuery query;
    return run(query, QStringLiteral("UPDATE Room SET title = ?, ip = ? WHERE p_id = ?"), {title, ip, key});
}

bool deleteProfileRow(const QString& key)
{
    QSqlQuery query;
    return run(query, QStringLiteral("DELETE FROM Room WHERE p_id = ?"), {key});
}

std::optional<ProfileRows> readProfileRows()
{
    std::optional<QStringList> titles = firstColumn(QStringLiteral("SELECT title FROM Room"));
    if (!titles) {
        return std::nullopt;
    }
    std::optional<QStringList> keys = firstColumn(QStringLiteral("SELECT p_id FROM Room"));
    if (!keys) {
        return std::nullopt;
    }
    return ProfileRows{*titles, *keys};
}

StoredProfile readProfile(const QString& key)
{
    StoredProfile profile;
    if (!openProfileDatabase()) {
        return profile;
    }
    QString storedPw;
    {
        QSqlQuery query;
        profile.opened = run(query, QStringLiteral("SELECT * FROM Room WHERE p_id = ?"), {key});
        while (query.next()) {
            profile.title = query.value(QStringLiteral("title")).toString();
            profile.ip = query.value(QStringLiteral("ip")).toString();
            storedPw = query.value(QStringLiteral("pw")).toString();
        }
    }
    closeProfileDatabase();
    const std::optional<QString> clear = clearAccessCode(storedPw);
    profile.pw = clear.value_or(QString());
    profile.codeUnreadable = !clear;
    return profile;
}

void warnUnreadableAccessCode(QWidget* parent)
{
    showMessage(parent, QStringLiteral("Warning"),
                QStringLiteral("The access code of this profile could not be read. Please enter it again."));
}

QStringList selectedProfileKeys(const QListView* titles, const QListView* keys)
{
    QStringList selected;
    const QItemSelectionModel* selection = titles->selectionModel();
    const QAbstractItemModel* keyModel = keys->model();
    if (selection == nullptr || keyModel == nullptr) {
        return selected;
    }
    for (const QModelIndex& index : selection->selectedIndexes()) {
        const QModelIndex key = keyModel->index(index.row(), 0);
        if (key.isValid()) {
            selected << key.data().toString();
        }
    }
    return selected;
}
