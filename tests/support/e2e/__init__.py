"""The end-to-end harness: the private desktop's panel and folders, the fake service,
browser and edge agent, and one session of the real client."""
