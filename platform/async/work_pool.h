#pragma once

class QThreadPool;

// The threads our own background work runs on (a long mail body's preparation and the parts it
// splits its work into, decodings, file reads), apart from Qt's global pool. Qt's raster engine
// splits a large fill over the global pool and waits on the UI thread until every part has run:
// with our work in that pool, a paint of the window waited until a task of a mail's preparation
// ended. As many threads as the process may use cores.
QThreadPool *workPool();
