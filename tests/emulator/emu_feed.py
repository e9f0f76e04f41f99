"""The version feed."""
FEED_METHOD = "XOCBIBQQ"
