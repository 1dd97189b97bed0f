// The unit that carries a precompiled header for others to reuse.
