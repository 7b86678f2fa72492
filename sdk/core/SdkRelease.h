#pragma once

// Ends what the SDK keeps for the whole process: every sensor still
// connected is disconnected (its threads joined) and deleted, then the
// released rings kept for later streams, the frames the user still holds,
// the discovery list, the handle-less settings and last the logger. For a library that contains the SDK and may be
// unloaded: it calls this as its very last unload step, after everything
// that could still call the SDK has ended, so that nothing the SDK made
// outlives the library. A program that links the SDK has no need to call it.
void ReleaseSdkProcessState() noexcept;

// Releases the rings that closed connections left for later ones: a library
// that contains the SDK calls it when its user is done with it (GCCloseLib),
// so that their memory and memory files do not stay until it is unloaded.
// Later connections work as before.
void ReleaseSdkKeptRings() noexcept;
