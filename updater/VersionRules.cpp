// VersionRules: one version expression, searched for in comparisons and matched whole for
// well-formedness.
#include "updater/VersionRules.h"
#include "updater/LoggedUrl.h"

#include <QRegularExpression>

namespace {

const QString versionPattern =
    QStringLiteral("v?(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?(?:-(\\w+)(?:(\\d+))?)?");
// Characters of a version kept in a log line.
constexpr qsizetype loggedVersionLength = 64;

// Base-10 value of one captured component; absent or unconvertible text counts as 0.
int componentValue(const QRegularExpressionMatch &match, int group)
{
    bool ok = false;
    const int value = match.captured(group).toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

bool isNewerVersion(const QString &candidate, const QString &current)
{
    static const QRegularExpression versionExpression(versionPattern);

    const QRegularExpressionMatch candidateMatch = versionExpression.match(candidate);
    const QRegularExpressionMatch currentMatch = versionExpression.match(current);
    if (!candidateMatch.hasMatch() || !currentMatch.hasMatch())
        return false;

    for (int group = 1; group <= 3; ++group) {
        const int candidateNumber = componentValue(candidateMatch, group);
        const int currentNumber = componentValue(currentMatch, group);
        if (candidateNumber != currentNumber)
            return candidateNumber > currentNumber;
    }

    const QString candidateSuffix = candidateMatch.captured(4);
    const QString currentSuffix = currentMatch.captured(4);
    if (candidateSuffix.isEmpty() && !currentSuffix.isEmpty())
        return true;
    if (!candidateSuffix.isEmpty() && currentSuffix.isEmpty())
        return false;
    if (candidateSuffix == currentSuffix)
        return componentValue(candidateMatch, 5) > componentValue(currentMatch, 5);
    return QString::compare(currentSuffix, candidateSuffix, Qt::CaseSensitive) < 0;
}

bool isWellFormedVersion(const QString &version)
{
    // Without Unicode properties \d and \w are ASCII only, so characters and bytes agree.
    static const QRegularExpression whole(QRegularExpression::anchoredPattern(versionPattern));
    return version.size() <= maxVersionBytes && whole.match(version).hasMatch();
}

QString loggedVersion(const QString &version)
{
    return cutForLog(version, loggedVersionLength);
}

bool isAcceptedInstallerVersion(const QString &signedVersion, const QString &announced,
                                const QString &running)
{
    return !signedVersion.isEmpty() && signedVersion == announced &&
           isNewerVersion(signedVersion, running);
}
