/*
 * Keeps the last successful write as a rectangle, a flag and _savedOnce, and compares each later
 * save with them. The comparison counts only after one write has succeeded, so a first save is not
 * skipped as unchanged.
 */
#include "placement_memory.h"

#include "window_state_store.h"

PlacementMemory::PlacementMemory(WindowStateStore &store) : _store(store) {}

WindowPlacement PlacementMemory::load(const QList<QRect> &workAreas) const
{
    return Placement::fromStored(_store.read(), workAreas);
}

void PlacementMemory::setStartMaximized(bool maximized)
{
    _startMaximized = maximized;
    if (!_savedOnce)
        _lastMaximized = maximized;
}

bool PlacementMemory::save(const PlacementRect &restored, bool maximized)
{
    if (!_savingEnabled)
        return false;
    if (_savedOnce && restored == _lastRect && maximized == _lastMaximized)
        return false;
    const qint64 width = restored.width();
    const qint64 height = restored.height();
    // Checked while still signed: a width of -1 cast to quint32 would be stored as 4294967295.
    if (width < 0 || height < 0)
        return false;
    if (!_store.write(restored.left, restored.top, quint32(width), quint32(height), maximized))
        return false;
    _lastRect = restored;
    _lastMaximized = maximized;
    _savedOnce = true;
    return true;
}
