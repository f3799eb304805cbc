"""Vantiro core: extension modules for construction-site photographs."""
