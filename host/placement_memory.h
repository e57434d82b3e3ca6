#pragma once

#include "window_placement.h"

class WindowStateStore;

// The window's side of the placement memory: the placement loaded at start, and the
// writes from the first frame on, only when the placement changed since the last write.
class PlacementMemory {
public:
    // `store` must outlive this object.
    explicit PlacementMemory(WindowStateStore &store);

    // Reads the store once and checks the result against the monitors.
    WindowPlacement load(const QList<QRect> &workAreas) const;

    // The window was created with this flag; until something is written it also counts as
    // the last written flag.
    void setStartMaximized(bool maximized);
    bool startMaximized() const { return _startMaximized; }

    // Writing is allowed from the first frame on; before that `save` does nothing.
    void enableSaving() { _savingEnabled = true; }
    bool savingEnabled() const { return _savingEnabled; }

    // Writes the restored rectangle and the maximised flag when allowed and changed.
    // Returns whether a write happened and succeeded. A failed write is not remembered, so
    // the next save tries again.
    bool save(const PlacementRect &restored, bool maximized);

    bool savedOnce() const { return _savedOnce; }

private:
    WindowStateStore &_store;
    bool _startMaximized = false;
    bool _savingEnabled = false;
    bool _savedOnce = false;
    PlacementRect _lastRect;
    bool _lastMaximized = false;
};
