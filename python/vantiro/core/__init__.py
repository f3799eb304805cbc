"""Domain modules and the host stand-ins they call."""
