// Replaced by the exported GenTL functions.
