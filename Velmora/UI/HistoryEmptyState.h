#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"

#include <QWidget>

namespace velmora {

// What the history card shows while no session is stored.
class HistoryEmptyState : public QWidget {
public:
    explicit HistoryEmptyState(InterfaceLanguage interfaceLanguage, QWidget* parent = nullptr);
};

} // namespace velmora
