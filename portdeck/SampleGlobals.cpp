#include "SampleGlobals.h"

namespace portdeck {

std::vector<TCardData> CardData;
int32_t CardNum = -1;

QString FormatDuration(long double) { return {}; }
QString FormatFrequency(long double) { return {}; }
void ApplySystemFont(QFont&) {}
QWidget* CloneControl(QWidget*, QWidget*, int, uint8_t) { return nullptr; }

}  // namespace portdeck
