// (filled in by its panel)
