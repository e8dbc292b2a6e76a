#include "localtimezone.h"

void useLocalTimeZoneFile()
{
}

void followLocalTimeZoneFile(QObject *)
{
}
