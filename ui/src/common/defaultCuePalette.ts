/** The twelve cue colours new shows and the default settings use, in order. */
export const defaultCuePalette = [
  "#ff426d", "#ff6b35", "#ffa62b", "#f2d82c", "#a3e635", "#26df9b",
  "#18d5ca", "#20bfff", "#4f8cff", "#8c65ff", "#c755ff", "#f044bb",
] as const;
