#pragma once

// The profile database: "database_ZR.dat" in the home folder, reached through
// Qt's SQLite driver under the default connection, one table Room(p_id,
// title, ip, pw). Every operation opens the file and closes it again before
// it returns. The access code is sealed with the user's secret key on every
// write; a clear code from an older file is read as it is.

#include <QString>
#include <QStringList>

class QListView;

struct StoredProfile
{
    bool opened = false; // false: the file did not open and "Database Error" has been shown
    QString title;       // title, ip and pw stay empty when no row has the key
    QString ip;
    QString pw; // the access code in clear; empty when its seal cannot be opened
};

// Reads the profile whose p_id is `key` (the decimal text the key list shows).
StoredProfile readProfile(const QString& key);

// The keys of the rows selected in `titles`, each read from the same row of
// `keys`; empty when nothing is selected.
QStringList selectedProfileKeys(const QListView* titles, const QListView* keys);

// --- The steps the main window's profile operations are made of ---

// Registers the SQLite driver as the default connection, replacing an earlier registration.
void registerProfileDatabase();
// Opens the file; when it does not open, shows "Database Error" with the
// driver's text and returns false.
bool openProfileDatabase();
void closeProfileDatabase();

// One statement each on the open database, with bound values. A failing
// statement is not reported; the lists show what the table holds.
void createProfileTable();
void insertProfileRow(const QString& title, const QString& ip, const QString& pw);
void updateProfileRow(const QString& key, const QString& title, const QString& ip, const QString& pw);
void deleteProfileRow(const QString& key);

// Both lists, whole table, in the order the table keeps its rows (ascending p_id).
struct ProfileRows
{
    QStringList titles;
    QStringList keys;
};
ProfileRows readProfileRows();
