// One event of the current analysis run, written once when its BDD variable is created.
#pragma once

#include <QString>

struct EventRecord
{
    QString eventSn;
    QString eventDescription;
    QString nodeType;
    double probability = 0.0;
};
