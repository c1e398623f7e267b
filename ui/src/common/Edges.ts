/** A rectangle by its edges, in window coordinates. */
export interface Edges {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
