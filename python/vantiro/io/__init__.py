"""Output modules: photo ledgers."""
