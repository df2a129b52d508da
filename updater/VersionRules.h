// VersionRules: what a release version text may be and how two of them compare, decided once for
// the update check, the silent update and the download window.
// Invariants: a version that is not well formed never counts as an update; an installer is
// accepted only as the release the manifest announced, and only when that is newer than the one
// running.
#pragma once

#include <QString>

// The longest version text, in bytes of UTF-8, that a signature may vouch for.
constexpr int maxVersionBytes = 255;

// True when candidate names a newer version than current. Both texts are searched (not
// anchored) for "v?major[.minor[.patch]][-suffix]"; numbers compare as numbers, a release is
// newer than a pre-release of the same numbers, and two different suffixes compare as text.
bool isNewerVersion(const QString &candidate, const QString &current);

// True when version is at most maxVersionBytes long and, as a whole, of the form
// "v?major[.minor[.patch]][-suffix]" (ASCII digits, letters and underscores only).
bool isWellFormedVersion(const QString &version);

// version as it may be logged: whole when short, else its start and an ellipsis.
QString loggedVersion(const QString &version);

// True when an installer signed as signedVersion may be installed as the update to announced
// while running runs: the signature names exactly the announced release, and it is newer.
bool isAcceptedInstallerVersion(const QString &signedVersion, const QString &announced,
                                const QString &running);
