"""The service's own methods."""
