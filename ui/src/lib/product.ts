export const PRODUCT_NAME = 'Zelmar Zevuruvov';
