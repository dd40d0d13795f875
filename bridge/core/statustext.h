#pragma once

#include "core/bridgestatus.h"

#include <QString>

// The status in words, one text per row of the window's status block (the line, the meet
// database, the results, the timing software's folders, discovery), for every view that shows it:
// the window and the status page word it alike. Translated in the status block's context.
namespace statustext {

QString lineText(const BridgeStatus &status);
QString databaseText(const BridgeStatus &status);
QString resultsText(const BridgeStatus &status);
QString filesText(const BridgeStatus &status);
QString discoveryText(const BridgeStatus &status);

} // namespace statustext
