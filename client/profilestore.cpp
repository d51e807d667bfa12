#include "profilestore.h"

#include <secretstore.h>

#include <QDir>
#include <QListView>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

QSqlDatabase profileDatabase()
{
    return QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
}

void showDatabaseError(const QString& text)
{
    QMessageBox::warning(nullptr, QStringLiteral("Database Error"), text, QMessageBox::Ok,
                         QMessageBox::NoButton);
}

// The stored form of an access code; false, after telling the user, when the
// code cannot be sealed: then nothing of it is written.
bool sealAccessCode(const QString& code, QString& stored)
{
    std::string sealed;
    std::string error;
    if (!secretstore::seal(code.toStdString(), sealed, secretstore::NewKey::Allowed, &error)) {
        showDatabaseError(QStringLiteral("The access code cannot be protected: ") +
                          QString::fromStdString(error));
        return false;
    }
    stored = QString::fromStdString(sealed);
    return true;
}

QString clearAccessCode(const QString& stored)
{
    const std::string text = stored.toStdString();
    if (!secretstore::isSealed(text)) {
        return stored;
    }
    std::string clear;
    if (!secretstore::unseal(text, clear)) {
        qWarning("The access code of a profile cannot be unsealed; it reads as empty");
    }
    return QString::fromStdString(clear);
}

QStringList firstColumn(const QString& statement)
{
    QStringList values;
    QSqlQuery query(statement);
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
    database.setDatabaseName(QDir::homePath() + QStringLiteral("/database_ZR.dat"));
    if (database.open()) {
        // Freed pages are zeroed, so a clear code from an older file is gone once re-sealed.
        QSqlQuery(QStringLiteral("PRAGMA secure_delete = ON"));
        return true;
    }
    showDatabaseError(database.lastError().text());
    return false;
}

void closeProfileDatabase()
{
    profileDatabase().close();
}

void createProfileTable()
{
    QSqlQuery query;
    query.exec(
        QStringLiteral("CREATE TABLE Room(p_id INTEGER PRIMARY KEY, title varchar(20), ip TEXT ,pw TEXT )"));
}

void insertProfileRow(const QString& title, const QString& ip, const QString& pw)
{
    QString sealed;
    if (!sealAccessCode(pw, sealed)) {
        return;
    }
    QSqlQuery query;
    query.prepare(QStringLiteral("INSERT INTO Room (title, ip, pw) VALUES (?, ?, ?)"));
    query.addBindValue(title);
    query.addBindValue(ip);
    query.addBindValue(sealed);
    query.exec();
}

void updateProfileRow(const QString& key, const QString& title, const QString& ip, const QString& pw)
{
    QString sealed;
    if (!sealAccessCode(pw, sealed)) {
        return;
    }
    QSqlQuery query;
    query.prepare(QStringLiteral("UPDATE Room SET title = ?, ip = ?, pw = ? WHERE p_id = ?"));
    query.addBindValue(title);
    query.addBindValue(ip);
    query.addBindValue(sealed);
    query.addBindValue(key);
    query.exec();
}

void deleteProfileRow(const QString& key)
{
    QSqlQuery query;
    query.prepare(QStringLiteral("DELETE FROM Room WHERE p_id = ?"));
    query.addBindValue(key);
    query.exec();
}

ProfileRows readProfileRows()
{
    return {firstColumn(QStringLiteral("SELECT title FROM Room")),
            firstColumn(QStringLiteral("SELECT p_id FROM Room"))};
}

StoredProfile readProfile(const QString& key)
{
    StoredProfile profile;
    if (!openProfileDatabase()) {
        return profile;
    }
    profile.opened = true;
    QString storedPw;
    {
        QSqlQuery query;
        query.prepare(QStringLiteral("SELECT * FROM Room WHERE p_id = ?"));
        query.addBindValue(key);
        query.exec();
        while (query.next()) {
            profile.title = query.value(QStringLiteral("title")).toString();
            profile.ip = query.value(QStringLiteral("ip")).toString();
            storedPw = query.value(QStringLiteral("pw")).toString();
        }
    }
    closeProfileDatabase();
    profile.pw = clearAccessCode(storedPw);
    return profile;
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
