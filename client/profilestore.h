#pragma once

// The profile database: "database_ZR.dat" in the home folder, reached through
// Qt's SQLite driver under the default connection, one table Room(p_id,
// title, ip, pw). Every operation opens the file and closes it again before
// it returns. The access code is sealed with the user's secret key on every
// write; a clear code from an older file is read as it is. A failing
// statement is shown, never passed over as if it had been done.

#include <QString>
#include <QStringList>

#include <optional>

class QListView;
class QWidget;

struct StoredProfile
{
    bool opened = false; // false: the profile could not be read and "Database Error" has been shown
    QString title;       // title, ip and pw stay empty when no row has the key
    QString ip;
    QString pw;                  // the access code in clear; empty when its seal cannot be opened
    bool codeUnreadable = false; // a sealed code is stored that no key at hand opens
};

// Reads the profile whose p_id is `key` (the decimal text the key list shows).
StoredProfile readProfile(const QString& key);

// Tells the user that the profile's access code could not be read, so that it
// is entered again instead of being sent or stored empty.
void warnUnreadableAccessCode(QWidget* parent);

// The keys of the rows selected in `titles`, each read from the same row of
// `keys`; empty when nothing is selected.
QStringList selectedProfileKeys(const QListView* titles, const QListView* keys);

// --- The steps the main window's profile operations are made of ---

// Registers the SQLite driver as the default connection, replacing an earlier registration.
void registerProfileDatabase();
// Opens the file, made private to the user first (a line on the standard
// error says when an existing file was not); when it does not open, shows
// "Database Error" with the driver's text and returns false.
bool openProfileDatabase();
void closeProfileDatabase();

// Steps on the open database, with bound values. Each gives false, once
// "Database Error" with the driver's (or the sealing's) text has been shown,
// when its statement fails; then nothing of it is stored.
bool createProfileTable(); // true also when the table exists
bool insertProfileRow(const QString& title, const QString& ip, const QString& pw);
bool updateProfileRow(const QString& key, const QString& title, const QString& ip, const QString& pw);
// For a code that could not be read: the stored value stays as it is.
bool updateProfileRowKeepingCode(const QString& key, const QString& title, const QString& ip);
bool deleteProfileRow(const QString& key);

// Both lists, whole table, in the order the table keeps its rows (ascending p_id).
struct ProfileRows
{
    QStringList titles;
    QStringList keys;
};
// Nothing, after "Database Error", when the table cannot be read.
std::optional<ProfileRows> readProfileRows();
