// A signal wire between two models (a peripheral's interrupt request into the VIC, the VIC's
// IRQ and FIQ outputs into the core): the driving side sets its level after everything that may
// move it, and the listening side hears every change at the moment it happens, so that nobody
// has to know which access of which device has side effects.
#pragma once

#include <functional>

namespace model {

class Line {
public:
    void Set(bool Level)
    {
        if (Level == Up) {
            return;
        }
        Up = Level;
        if (OnChange) {
            OnChange(Level);
        }
    }
    bool High() const { return Up; }

    std::function<void(bool Level)> OnChange;

private:
    bool Up = false;
};

}  // namespace model
